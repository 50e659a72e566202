#pragma once

#include <memory>
#include <string>

struct wl_display;
struct wl_event_queue;
struct wl_surface;

namespace vx::host {

// A toplevel surface exported through the compositor's xdg-foreign protocol,
// so that another program's dialog can be made its child: the handle names
// it for as long as this object lives. Asks on an event queue of its own, so
// the toolkit's queue is neither read nor disturbed.
class ForeignExport {
  public:
    // Nothing when the compositor offers no exporter (weston does not) or
    // gives no handle.
    static std::unique_ptr<ForeignExport> exportSurface(wl_display* display, wl_surface* surface);
    ~ForeignExport();
    ForeignExport(const ForeignExport&) = delete;
    ForeignExport& operator=(const ForeignExport&) = delete;

    const std::string& handle() const { return m_handle; }

  private:
    struct Exported;
    ForeignExport(wl_display* display, wl_event_queue* queue);

    wl_display* m_display;
    wl_event_queue* m_queue;
    std::unique_ptr<Exported> m_exported;
    std::string m_handle;
};

} // namespace vx::host
