// A stand-in for the outside updater library: CheckUpdateW appends its argument (UTF-8, one
// line) to the file named by ZQN_TEST_PATCHPROBE_LOG.

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" __attribute__((visibility("default"))) void CheckUpdateW(const char16_t* param)
{
    const char* log = std::getenv("ZQN_TEST_PATCHPROBE_LOG");
    if (!log || !param)
        return;
    std::string text;
    for (const char16_t* p = param; *p; ++p) {
        const char32_t c = *p;
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    if (FILE* file = std::fopen(log, "a")) {
        std::fprintf(file, "%s\n", text.c_str());
        std::fclose(file);
    }
}
