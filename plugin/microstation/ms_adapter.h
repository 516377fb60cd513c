// The MicroStation host adapter: what the plug-in core asks of its host
// (host_adapter.h) and the MicroStation-only operations of start-up.
#pragma once

namespace brsca::ms {

// Sets the host window and starts the dialog framework with the module instance,
// the application name (UTF-8, at most 80 characters) and the icon name.
void bindDialogFramework(void* instance, const char* applicationName, const wchar_t* iconName);
// Restores and raises an open dialog of the id when asked to look first,
// otherwise opens it from the resource file.
void openDialog(int id, bool lookFirst);

// The handles kept from the entry to unload.
struct HostHandles {
    void* resourceFile = nullptr;
    void* symbolSet = nullptr;
    void* mdlDescriptor = nullptr;
    void* hostWindow = nullptr;
};
HostHandles& hostHandles();

}  // namespace brsca::ms
