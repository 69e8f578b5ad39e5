#pragma once

#include "launcher/PreUpdateTypes.h"

#include <cstdint>
#include <string>

namespace GamePreUpdate {

// The texts of the alerts that ask the player something, for a launch configuration that has
// none: "error" tips whose id is the alert's kind. "{0}" and "{1}" stay verbatim: the launcher
// puts the figures in.
struct QuestionTip {
    UpdateAlertType type;
    const char* chinese;
    const char* english;
};

inline constexpr QuestionTip kQuestionTips[] = {
    {UpdateAlertType::NotEnoughSpace, "存储空间不足:本次更新需要{0}MB,当前可用{1}MB。请清理空间后点击确定重试",
        "Not enough free storage: the update needs {0} MB and {1} MB is free. Free some space, then press OK to check "
        "again"},
    {UpdateAlertType::ConfirmDownloadSize, "当前使用移动数据网络,本次更新需要下载{0}MB,是否继续?",
        "You are on mobile data; this update downloads {0} MB. Continue?"},
};

// The tip ("error", kind) of the configuration in the current language; when it has none, the
// built-in text: Chinese in the default language (0), English in any other.
std::string QuestionTipText(UpdateAlertType type);

// Megabytes (2^20 bytes) with two decimals, as the launcher's texts show sizes.
std::string Megabytes(std::uint64_t bytes);

// `format` with every "{0}" replaced by `first` and every "{1}" by `second`.
std::string FormatTip2(const std::string& format, const std::string& first, const std::string& second);

} // namespace GamePreUpdate
