// An updater library without CheckUpdateW.
extern "C" __attribute__((visibility("default"))) int PatchProbeVersion()
{
    return 1;
}
