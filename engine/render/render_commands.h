// The worker-side bodies of the render commands that belong to the renderer and
// its block streamer: channel reflect (37), visibility update (43), depth
// estimation (38), the single-shot pick report (28), the colour tables (44) and
// the cell uploads (45, 47). Each runs on its worker and returns with the worker's
// state set. The image commands (39, 40) are in image_gpu.h; the frame and update
// commands (1, 2) are the view requests' own.
#pragma once

namespace kxr {

struct WorkerMailbox;

// Command 37: worker 0 copies the display channel of the GPU-resident blocks back
// into their host channels (BlockStreamer::reflectChannels); every worker then
// meets at barrier 12. Sets worker 0's stepResult to 1 only when it copied:
// without a block streamer it is 0 and "Channel Reflect: no block streamer,
// nothing copied" is logged.
void channelReflectStep(WorkerMailbox& mailbox);
// Command 43 (posted under the loader mutex): worker 0 writes the project's
// visibility bytes into the loaded blocks of channel 50 (under every streamer
// lock) and copies the values of those on the device again; every worker then
// meets. Worker 0's stepResult is 1 only when every loaded block took them.
void visibilityUpdateStep(WorkerMailbox& mailbox);
// Command 38 (the render engine's depth estimation) on one worker: a user clip
// range of at most 30 gives the depths from the clip planes (stepResult 1). With a
// loaded com tree, in both modes, every worker samples its share of the tree
// (renderDepthEstimationCpu) into the sample block in its parameter block, and
// worker 0 merges the blocks into the depths of its view copy (stepResult 1), so
// the CPU and the device draw a view between the same planes. In GPU mode without
// a host tree the worker samples the device's com tree (estimateDepthGpu). Without
// a com tree stepResult is 0 and the view copy is left as it was.
void estimateDepthStep(WorkerMailbox& mailbox);
// Command 28: worker 0 reports the drawn block under the pick (the SnapMouse in
// its parameter block); the streamer's context 0 is shared by the CPU workers.
void singleShotStep(WorkerMailbox& mailbox);
// Command 44: a GPU worker copies the class colour tables into its constants.
void colourTablesStep(WorkerMailbox& mailbox);
// Command 45: the cell at params 0 is uploaded; the device record's address goes
// back at params 8 (0 in CPU mode or on failure).
void uploadCellStep(WorkerMailbox& mailbox);
// Command 47: the count at params 0 and the instances at 8 are uploaded; the
// table's address goes back at params 16 (0 in CPU mode or on failure).
void uploadCellInstancesStep(WorkerMailbox& mailbox);

}  // namespace kxr
