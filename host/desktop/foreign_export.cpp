/*
 * Exports a Wayland surface and waits for the handle that names it to other clients. exportSurface
 * makes up to two round trips on a private event queue: the first lists the compositor's globals
 * and binds the exporters, the second brings the handle, which a listener writes straight into the
 * result. Version 2 of the protocol is preferred and version 1 is the fallback. The result owns
 * both the exported object and the queue, and its destructor must release them in that order.
 */
#include "host/desktop/foreign_export.h"

#include "wayland/xdg-foreign-unstable-v1-client-protocol.h"
#include "wayland/xdg-foreign-unstable-v2-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>

namespace vx::host {
namespace {

struct Globals {
    zxdg_exporter_v2* exporterV2 = nullptr;
    zxdg_exporter_v1* exporterV1 = nullptr;
};

void announced(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* globals = static_cast<Globals*>(data);
    if (std::strcmp(interface, zxdg_exporter_v2_interface.name) == 0)
        globals->exporterV2 = static_cast<zxdg_exporter_v2*>(
            wl_registry_bind(registry, name, &zxdg_exporter_v2_interface, 1));
    else if (std::strcmp(interface, zxdg_exporter_v1_interface.name) == 0)
        globals->exporterV1 = static_cast<zxdg_exporter_v1*>(
            wl_registry_bind(registry, name, &zxdg_exporter_v1_interface, 1));
}

// The slot must be filled even with nothing to do: libwayland aborts on an event whose listener
// entry is null.
void removed(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {announced, removed};

// The handle text belongs to the event and is gone after the callback, so it is copied into the
// string.
void handleV2(void* data, zxdg_exported_v2*, const char* handle) {
    *static_cast<std::string*>(data) = handle;
}
const zxdg_exported_v2_listener kExportedV2Listener = {handleV2};

void handleV1(void* data, zxdg_exported_v1*, const char* handle) {
    *static_cast<std::string*>(data) = handle;
}
const zxdg_exported_v1_listener kExportedV1Listener = {handleV1};

} // namespace

// The exported object of whichever version the compositor offers.
struct ForeignExport::Exported {
    // At most one of the two is set.
    zxdg_exported_v2* v2 = nullptr;
    zxdg_exported_v1* v1 = nullptr;
    ~Exported() {
        if (v2)
            zxdg_exported_v2_destroy(v2);
        if (v1)
            zxdg_exported_v1_destroy(v1);
    }
};

ForeignExport::ForeignExport(wl_display* display, wl_event_queue* queue)
    : m_display(display), m_queue(queue), m_exported(std::make_unique<Exported>()) {}

ForeignExport::~ForeignExport() {
    // Left to member destruction, this would run after the queue is destroyed, and a proxy must
    // not outlive its queue.
    m_exported.reset();
    // The compositor learns of the end before the queue goes.
    wl_display_flush(m_display);
    wl_event_queue_destroy(m_queue);
}

std::unique_ptr<ForeignExport> ForeignExport::exportSurface(wl_display* display,
                                                            wl_surface* surface) {
    if (!display || !surface)
        return nullptr;
    wl_event_queue* queue = wl_display_create_queue(display);
    if (!queue)
        return nullptr;
    // From here the result owns the queue, so a later return of nullptr also releases it.
    std::unique_ptr<ForeignExport> result(new ForeignExport(display, queue));

    // Globals asked for through a wrapper on our queue: their events come
    // only where we read them.
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    Globals globals;
    wl_registry_add_listener(registry, &kRegistryListener, &globals);
    // The compositor handles requests in order, so once this succeeds the globals it offers have
    // been announced and the exporters bound.
    const bool listed = wl_display_roundtrip_queue(display, queue) >= 0;
    wl_registry_destroy(registry);

    // The exported object inherits the exporter's queue; the handle comes
    // in the compositor's answer to the request.
    if (listed && globals.exporterV2) {
        result->m_exported->v2 = zxdg_exporter_v2_export_toplevel(globals.exporterV2, surface);
        // The listener keeps the address of m_handle, which stays valid because the result lives
        // on the heap and only its pointer is moved.
        zxdg_exported_v2_add_listener(result->m_exported->v2, &kExportedV2Listener,
                                      &result->m_handle);
    } else if (listed && globals.exporterV1) {
        result->m_exported->v1 = zxdg_exporter_v1_export(globals.exporterV1, surface);
        zxdg_exported_v1_add_listener(result->m_exported->v1, &kExportedV1Listener,
                                      &result->m_handle);
    }
    const bool asked = result->m_exported->v2 || result->m_exported->v1;
    const bool answered = asked && wl_display_roundtrip_queue(display, queue) >= 0;
    // The exporters sit on the private queue too, so they must go before a return of nullptr
    // destroys it. The exported object lives on without them.
    if (globals.exporterV2)
        zxdg_exporter_v2_destroy(globals.exporterV2);
    if (globals.exporterV1)
        zxdg_exporter_v1_destroy(globals.exporterV1);
    if (!answered || result->m_handle.empty())
        return nullptr;
    return result;
}

} // namespace vx::host
