// The MicroStation host adapter: what the plug-in core asks of its host
// (host_adapter.h) and the MicroStation-only operations of start-up.
#pragma once

namespace brsca::ms {

// Sets the host window and starts the dialog framework with the module instance,
// the application name (UTF-8, at most 80 characters) and the icon name.
void bindDialogFramework(void* instance, const char* applicationName, const wchar_t* iconName);
// Opens a dialog of the resource file with the application's descriptor.
void openDialog(int id);

// The handles kept from the entry to unload.
struct HostHandles {
    void* resourceFile = nullptr;
    void* symbolSet = nullptr;
    void* mdlDescriptor = nullptr;
    void* hostWindow = nullptr;
};
HostHandles& hostHandles();

// Forgets what an earlier load of the application left in the adapter: the state
// functions of its last command, the view of its last data point, the last percent
// shown. A host may keep the library loaded from one load of the application to the
// next.
void resetAdapterState();

}  // namespace brsca::ms
