/*
 * Turns a task's state and its downloader's reports into row texts. QueryLoaderStatus asks the
 * loader for sources and speed, and MakeProgressCells starts from the texts already shown and
 * rewrites only the columns it has data for.
 */
#include "client/pages/lists/TaskCells.h"

#include "client/download/DownloadDefs.h"
#include "client/httpdn/FileDnLoader.h"
#include "client/pages/lists/ListsDefs.h"
#include "port/Format.h"

namespace {

enum { kSize, kProgress, kSpeed, kRemaining, kSources };

QString RemainingText(std::uint32_t total, std::uint32_t current, std::uint32_t speed)
{
    if (current == total || speed == 0)
        return {};
    if (speed <= TASK_SLOW_SPEED)
        return QString::fromUtf16(TASK_REMAINING_UNKNOWN);
    // Whole seconds left. Above TASK_MINUTES_FROM the text is minutes rounded to the nearest, e.g.
    // 130 s gives 2. Otherwise it is seconds rounded up to a multiple of five, e.g. 12 s shows 15
    // and 15 s stays 15.
    const std::uint32_t seconds = (total - current) / speed;
    if (seconds > TASK_MINUTES_FROM)
        return port::Format(u"%d 分钟", (seconds + 30) / 60);
    return port::Format(u"%d 秒", (seconds + 4) / 5 * 5);
}

} // namespace

QString GetTaskStateText(std::int32_t state)
{
    switch (state) {
    case TASK_STATE_DOWNLOADING:
        return QString::fromUtf16(TASK_STATE_TEXT_DOWNLOADING);
    case TASK_STATE_PAUSED:
        return QString::fromUtf16(TASK_STATE_TEXT_PAUSED);
    case TASK_STATE_FAILED:
        return QString::fromUtf16(TASK_STATE_TEXT_FAILED);
    default:
        return QString::fromUtf16(TASK_STATE_TEXT_WAITING);
    }
}

St_LoaderStatus QueryLoaderStatus(IFileDnLoader* loader)
{
    St_LoaderStatus status;
    if (!loader)
        return status;
    std::uint8_t buffer[FILEDN_STATUS_BUFFER_LEN] = {};
    // Each query has its own zeroed buffer; a failed query leaves its field at the default.
    if (SUCCEEDED(loader->QueryStatus(FILEDN_STATUS_SOURCES, sizeof buffer, buffer)))
        status.sources = FileDnGetStatusWord(buffer, FILEDN_STATUS_WORD_SOURCES);
    std::uint8_t speed[FILEDN_STATUS_BUFFER_LEN] = {};
    if (SUCCEEDED(loader->QueryStatus(FILEDN_STATUS_SPEED, sizeof speed, speed)))
        status.speed = FileDnGetStatusWord(speed, FILEDN_STATUS_WORD_SPEED);
    return status;
}

ProgressCells MakeProgressCells(std::uint32_t total, std::uint32_t current, const St_LoaderStatus* status,
                                const ProgressCells& shown)
{
    ProgressCells cells = shown;
    // With an unknown size the size cell says so, progress is blanked, and the other three columns
    // keep their texts.
    if (total == 0) {
        cells[kSize] = QString::fromUtf16(TASK_SIZE_UNKNOWN);
        cells[kProgress].clear();
        return cells;
    }
    cells[kSize] = port::Format("%d KB", total / 1024);
    // %.0f rounds to the nearest whole percent, e.g. 512 KB of 2048 KB shows 25%.
    cells[kProgress] = port::Format("%.0f%%", double(current) * 100 / double(total));
    if (!status)
        return cells;
    if (status->sources)
        cells[kSources] = port::Format("%d", *status->sources);
    const QString speed = port::Format("%d KB/s", status->speed / 1024);
    // The speed cell is rewritten only when its text changed, and is blanked at speed 0; an
    // unchanged speed is cleared once the task is complete.
    if (speed != shown[kSpeed])
        cells[kSpeed] = status->speed == 0 ? QString() : speed;
    else if (current == total)
        cells[kSpeed].clear();
    cells[kRemaining] = RemainingText(total, current, status->speed);
    return cells;
}
