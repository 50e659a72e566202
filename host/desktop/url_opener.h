#pragma once

#include "platform/platform_services.h"

#include <chrono>

namespace vx::host {

// Opens web addresses with the desktop's opener, xdg-open, and tells whether
// it could: no opener on the path, or one that exits with a failure (3 and 4
// when no application handles the address), is false. xdg-open may stay
// until the browser closes, so one still running after the settle time
// counts as opened. The opener is watched off the GUI thread and its output
// goes nowhere.
class DesktopUrlOpener final : public UrlOpenerService {
  public:
    static constexpr std::chrono::milliseconds kSettleTime{2000};

    explicit DesktopUrlOpener(std::chrono::milliseconds settle = kSettleTime) : m_settle(settle) {}
    QCoro::Task<bool> openExternal(QUrl url) override;

  private:
    std::chrono::milliseconds m_settle;
};

} // namespace vx::host
