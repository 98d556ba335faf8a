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
        // The main window and the notification area.
        {101, u"关于览讯通(&A)..."},
        {107, u"没有找到Orvik Zuzaro的安装路径。"},
        {108, u"消息历史记录(&M)"},
        {110, u"打开Orvik Zuzaro(&R)"},
        {1021, u"当前汇览播放器正在使用览讯通提供的功能，在您退出览讯通之前，您必须关闭这些汇览播放器。"},
        {1026, u"程序已运行"},
        {1041, u"览讯通仍在运行中\n若想关闭提示，请单击此处"},
        {57344, u"览讯通 1.0"},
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
