/*
 * Keeps the client's localised strings in a map that is built on first use. It registers
 * LoadResString as the lookup that the shared string helpers call.
 */
#include "client/res/StringTable.h"

#include <map>

#include "client/core/FileHelper.h"
#include "client/res/Resource.h"

namespace {

// One row per resource id; later modules add theirs here.
const std::map<std::uint32_t, const char16_t*>& Table()
{
    // This static table is built once, on the first call. Its values point to string literals,
    // which stay valid for the whole run. If a key were listed twice, the map would keep its first
    // entry.
    static const std::map<std::uint32_t, const char16_t*> table{
        {IDS_POPO_TITLE, u"览讯通"},
        {IDS_SKIN_FONT_FACE, u"宋体"},
        {IDS_SKIN_CAPTION, u"Orvik消息中心"},
        // The main window and the notification area.
        {101, u"关于览讯通(&A)..."},
        {107, u"没有找到Orvik Zuzaro的安装路径。"},
        {108, u"消息历史记录(&M)"},
        {110, u"打开Orvik Zuzaro(&R)"},
        {1021, u"当前汇览播放器正在使用览讯通提供的功能，在您退出览讯通之前，您必须关闭这些汇览播放器。"},
        {1026, u"程序已运行"},
        {1041, u"览讯通仍在运行中\n若想关闭提示，请单击此处"},
        {57344, u"览讯通 1.0"},
        // The download list and the library page.
        {1034, u"确定要删除当前下载任务吗？"},
        {1040, u"%Y-%m-%d %H:%M:%S"},
        {1042, u"文件正在播放中，无法进行%s操作！"},
        {1050, u"状态"},
        {1051, u"报刊名"},
        {1052, u"期号"},
        {1053, u"大小"},
        {1054, u"进度"},
        {1055, u"速度"},
        {1056, u"剩余时间"},
        {1057, u"文件名"},
        {1058, u"相关信息"},
        {1059, u"URL"},
        {1060, u"源个数"},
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
    // An id without a row gives a null QString, which isEmpty reports as empty. fromUtf16 reads up
    // to the literal's terminator.
    return it == Table().end() ? QString() : QString::fromUtf16(it->second);
}

void InstallStringTable()
{
    // Only the function's address is handed over, so the table itself is built at the first
    // lookup, not here.
    SetStringTableLookup(&LoadResString);
}
