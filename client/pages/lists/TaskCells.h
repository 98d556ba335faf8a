#pragma once

// The cell texts of a download task's row: its state, and the size, progress, speed, remaining
// time and sources columns as the downloader reports them.

#include <array>
#include <cstdint>
#include <optional>

#include <QString>

class IFileDnLoader;

// "下载中", "暂停", "失败", or "等待" for every other state.
QString GetTaskStateText(std::int32_t state);

// What the task's downloader answers; sources only when its query succeeded.
struct St_LoaderStatus {
    std::optional<std::uint32_t> sources;
    std::uint32_t speed = 0; // bytes per second; 0 when it cannot be asked
};
St_LoaderStatus QueryLoaderStatus(IFileDnLoader* loader);

// Columns 4 to 8 (size, progress, speed, remaining time, sources) as shown.
using ProgressCells = std::array<QString, 5>;

// The new texts of columns 4 to 8 from the shown ones; status null for a task without a
// downloader (columns 6 to 8 keep their texts).
ProgressCells MakeProgressCells(std::uint32_t total, std::uint32_t current, const St_LoaderStatus* status,
                                const ProgressCells& shown);
