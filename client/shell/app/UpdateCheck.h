#pragma once

// The update check through the outside updater library: the folder named by the machine-wide
// value "Path" of "Orvik AutoPatch", the library "PatchProbe" in it and its CheckUpdateW,
// called with UpgradeParam on the calling (UI) thread. Any missing piece ends it silently.
void CheckForUpdate();
