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
        {IDS_CONFIG_APPLIED, u"系统参数设置成功！"},
        {IDS_CREATE_FOLDER_ASK, u"目录 '%s' 不存在，是否创建？"},
        {IDS_CREATE_FOLDER_FAILED, u"创建 '%s' 失败"},
        {IDS_BROWSE_PAPER_PATH, u"选择本地报刊存储路径"},
        {IDS_BROWSE_CACHE_PATH, u"选择下载临时路径"},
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
