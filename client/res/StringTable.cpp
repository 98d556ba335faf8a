#include "client/res/StringTable.h"

#include <map>

#include "client/core/FileHelper.h"
#include "client/res/Resource.h"

namespace {

// One row per resource id; later modules add theirs here.
const std::map<std::uint32_t, const char16_t*>& Table()
{
    static const std::map<std::uint32_t, const char16_t*> table{
        {IDS_POPO_TITLE, u"览讯通"},
        {IDS_SKIN_FONT_FACE, u"宋体"},
        {IDS_SKIN_CAPTION, u"Orvik消息中心"},
    };
    return table;
}

} // namespace

QString LoadResString(std::uint32_t id)
{
    const auto it = Table().find(id);
    return it == Table().end() ? QString() : QString::fromUtf16(it->second);
}

void InstallStringTable()
{
    SetStringTableLookup(&LoadResString);
}
