// The window's export through xdg-foreign, against a compositor of the
// protocol's own library: weston offers no exporter and GNOME's compositor
// cannot run here, so a small libwayland server in the test offers each
// version of the exporter, or none, and hands out the handles.
#include "host/desktop/foreign_export.h"

// Version 1 names a request with a C++ keyword.
#define export export_
#include "wayland/xdg-foreign-unstable-v1-server-protocol.h"
#undef export
#include "wayland/xdg-foreign-unstable-v2-server-protocol.h"

#include <gtest/gtest.h>
#include <wayland-client.h>
#include <wayland-server.h>

#include <atomic>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using vx::host::ForeignExport;

// The one exporter a compositor advertises. V2 and V1 are never offered together, so the handle a
// client receives tells which protocol version was used.
enum class Offer { V2, V1, None };

// A compositor with surfaces and the exporter `offer` names, serving one
// client over a socket pair on a thread of its own.
class ExportingCompositor {
  public:
    // Everything on the display is set up before the thread starts, since libwayland's server side
    // takes no locks of its own. `this` goes along as the globals' data, which is how the static
    // handlers find their compositor again. If the socket pair fails, no thread runs and
    // clientFd() stays -1.
    explicit ExportingCompositor(Offer offer) : m_display(wl_display_create()) {
        wl_global_create(m_display, &wl_compositor_interface, 4, this, bindCompositor);
        if (offer == Offer::V2)
            wl_global_create(m_display, &zxdg_exporter_v2_interface, 1, this, bindExporterV2);
        if (offer == Offer::V1)
            wl_global_create(m_display, &zxdg_exporter_v1_interface, 1, this, bindExporterV1);
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        // The client object takes over fds[1] and closes it when it is destroyed. The other end is
        // left for the test's connection.
        wl_client_create(m_display, fds[1]);
        m_clientFd = fds[0];
        m_thread = std::thread([this] {
            wl_event_loop* loop = wl_display_get_event_loop(m_display);
            while (!m_stop) {
                // The wait ends after 20 ms even when nothing arrives, so that the loop gets to
                // see m_stop.
                wl_event_loop_dispatch(loop, 20);
                // Dispatching only queues the events that handlers send. Without this flush a
                // client would wait forever for its handle or for the answer to a roundtrip.
                wl_display_flush_clients(m_display);
            }
        });
    }
    // The thread has to be joined before the display is touched from here. Clients go next, as
    // wl_display_destroy does not destroy them; exported objects still alive then run
    // exportedGone, which needs the mutex and the counts, both still valid in this body.
    ~ExportingCompositor() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        wl_display_destroy_clients(m_display);
        wl_display_destroy(m_display);
    }
    // Good for one connection: wl_display_connect_to_fd takes the descriptor over, so the
    // compositor does not close it.
    int clientFd() const { return m_clientFd; }

    struct Seen {
        int exports = 0;        // export requests, each for a surface of ours
        int withoutSurface = 0; // export requests naming no surface
        int destroyed = 0;      // exported objects the client gave up
    };
    // Returns a copy made under the lock, because the handlers update the counts on the
    // compositor's thread while the test reads them on its own.
    Seen seen() {
        const std::lock_guard lock(m_mutex);
        return m_seen;
    }

  private:
    // Holds for the compositor, exporter and exported resources, whose user data is the
    // compositor. Surfaces are created with null user data and must not be passed here.
    static ExportingCompositor* of(wl_resource* resource) {
        return static_cast<ExportingCompositor*>(wl_resource_get_user_data(resource));
    }
    static void destroyResource(wl_client*, wl_resource* resource) {
        wl_resource_destroy(resource);
    }
    void noteExport(wl_resource* surface) {
        const std::lock_guard lock(m_mutex);
        // The check compares the implementation pointer as well as the interface, so it accepts
        // only surfaces that create_surface below set up with this same kSurface.
        if (surface && wl_resource_instance_of(surface, &wl_surface_interface, &kSurface))
            ++m_seen.exports;
        else
            ++m_seen.withoutSurface;
    }
    // Set as the destructor of each exported resource, so it runs for the client's destroy request
    // and equally when the client disconnects. A count meant to show a handle being given up has
    // to be read while the client is still connected.
    static void exportedGone(wl_resource* resource) {
        ExportingCompositor* self = of(resource);
        const std::lock_guard lock(self->m_mutex);
        ++self->m_seen.destroyed;
    }

    // Only destroy has a handler. A client that sends any other surface request, such as a commit,
    // needs one added here first.
    static inline const struct wl_surface_interface kSurface = {.destroy = destroyResource};
    static inline const struct wl_compositor_interface kCompositor = {
        .create_surface =
            [](wl_client* client, wl_resource* compositor, uint32_t id) {
                wl_resource* surface = wl_resource_create(client, &wl_surface_interface,
                                                          wl_resource_get_version(compositor), id);
                wl_resource_set_implementation(surface, &kSurface, nullptr, nullptr);
            },
        .create_region = nullptr,
    };
    static void bindCompositor(wl_client* client, void* data, uint32_t version, uint32_t id) {
        wl_resource* resource =
            wl_resource_create(client, &wl_compositor_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(resource, &kCompositor, data, nullptr);
    }

    static inline const struct zxdg_exported_v2_interface kExportedV2 = {.destroy =
                                                                             destroyResource};
    // The export is counted before the handle is sent, so a client that holds the handle already
    // finds it in seen(). The event leaves with the flush that follows the dispatch.
    static void exportV2(wl_client* client, wl_resource* exporter, uint32_t id,
                         wl_resource* surface) {
        ExportingCompositor* self = of(exporter);
        self->noteExport(surface);
        wl_resource* exported = wl_resource_create(client, &zxdg_exported_v2_interface, 1, id);
        wl_resource_set_implementation(exported, &kExportedV2, self, exportedGone);
        zxdg_exported_v2_send_handle(exported, "v2-handle");
    }
    static inline const struct zxdg_exporter_v2_interface kExporterV2 = {
        .destroy = destroyResource, .export_toplevel = exportV2};
    // The version argument can be ignored: the global is advertised at 1, so a client cannot bind
    // a higher one.
    static void bindExporterV2(wl_client* client, void* data, uint32_t, uint32_t id) {
        wl_resource* resource = wl_resource_create(client, &zxdg_exporter_v2_interface, 1, id);
        wl_resource_set_implementation(resource, &kExporterV2, data, nullptr);
    }

    static inline const struct zxdg_exported_v1_interface kExportedV1 = {.destroy =
                                                                             destroyResource};
    // Same steps as exportV2 with a different handle text, by which the test tells the two
    // versions apart.
    static void exportV1(wl_client* client, wl_resource* exporter, uint32_t id,
                         wl_resource* surface) {
        ExportingCompositor* self = of(exporter);
        self->noteExport(surface);
        wl_resource* exported = wl_resource_create(client, &zxdg_exported_v1_interface, 1, id);
        wl_resource_set_implementation(exported, &kExportedV1, self, exportedGone);
        zxdg_exported_v1_send_handle(exported, "v1-handle");
    }
    static inline const struct zxdg_exporter_v1_interface kExporterV1 = {.destroy = destroyResource,
                                                                         .export_ = exportV1};
    static void bindExporterV1(wl_client* client, void* data, uint32_t, uint32_t id) {
        wl_resource* resource = wl_resource_create(client, &zxdg_exporter_v1_interface, 1, id);
        wl_resource_set_implementation(resource, &kExporterV1, data, nullptr);
    }

    wl_display* m_display;
    int m_clientFd = -1;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
    std::mutex m_mutex;
    Seen m_seen;
};

// The client side: a connection with one surface, as the toolkit has it.
struct Client {
    wl_display* display = nullptr;
    wl_compositor* compositor = nullptr;
    wl_surface* surface = nullptr;

    explicit Client(int fd) : display(wl_display_connect_to_fd(fd)) {
        if (!display)
            return;
        wl_registry* registry = wl_display_get_registry(display);
        // Static because libwayland keeps the pointer to the listener, not a copy. The lambdas
        // capture nothing, so the Client reaches them through the data argument.
        static const wl_registry_listener listener = {
            [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
                if (std::string(interface) == wl_compositor_interface.name)
                    static_cast<Client*>(data)->compositor = static_cast<wl_compositor*>(
                        wl_registry_bind(registry, name, &wl_compositor_interface, 4));
            },
            [](void*, wl_registry*, uint32_t) {}};
        wl_registry_add_listener(registry, &listener, this);
        // The globals are announced during this roundtrip, so `compositor` is set once it returns,
        // or stays null if none was offered.
        wl_display_roundtrip(display);
        wl_registry_destroy(registry);
        if (compositor)
            surface = wl_compositor_create_surface(compositor);
    }
    // Proxies go before the connection they belong to. Each check covers a constructor that
    // stopped early, for example without a display.
    ~Client() {
        if (surface)
            wl_surface_destroy(surface);
        if (compositor)
            wl_compositor_destroy(compositor);
        if (display)
            wl_display_disconnect(display);
    }
};

TEST(ForeignExport, TheSurfaceIsExportedByTheNewestOfferedVersionForAsLongAsItLives) {
    struct Case {
        Offer offer;
        const char* handle; // none: nothing is exported
    };
    const Case cases[] = {
        {Offer::V2, "v2-handle"},
        {Offer::V1, "v1-handle"},
        {Offer::None, nullptr},
    };
    // Each case gets a fresh compositor, so its counts start at 0 and can be compared exactly. The
    // client is declared after it and is therefore gone before the compositor's thread stops.
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.offer));
        ExportingCompositor compositor(c.offer);
        ASSERT_GE(compositor.clientFd(), 0);
        Client client(compositor.clientFd());
        ASSERT_NE(client.surface, nullptr) << "the test's compositor gave no surface";
        {
            // The inner block ends the export's life at its closing brace, while the client stays
            // connected for the check after it.
            const std::unique_ptr<ForeignExport> exported =
                ForeignExport::exportSurface(client.display, client.surface);
            if (!c.handle) {
                EXPECT_EQ(exported, nullptr);
                continue;
            }
            ASSERT_NE(exported, nullptr);
            EXPECT_EQ(exported->handle(), c.handle);
            const ExportingCompositor::Seen seen = compositor.seen();
            EXPECT_EQ(seen.exports, 1) << "the window's own surface is exported, once";
            EXPECT_EQ(seen.withoutSurface, 0);
            EXPECT_EQ(seen.destroyed, 0) << "the handle was given up while still in use";
        }
        // The handle is given up with the export: the compositor no longer
        // treats the window as a parent to be named.
        ASSERT_GE(wl_display_roundtrip(client.display), 0);
        // Requests of one connection are handled in order, so the roundtrip above returns only
        // after an earlier destroy has been counted. Reading without it would race with the
        // compositor's thread.
        EXPECT_EQ(compositor.seen().destroyed, 1);
        // The toolkit's own queue still works: nothing of ours was left on it.
        EXPECT_GE(wl_display_roundtrip(client.display), 0);
    }
}

TEST(ForeignExport, NothingIsExportedWithoutADisplayOrASurface) {
    EXPECT_EQ(ForeignExport::exportSurface(nullptr, nullptr), nullptr);
    // An exporter is on offer here, so a null result comes from the missing surface and not from a
    // missing exporter.
    ExportingCompositor compositor(Offer::V2);
    Client client(compositor.clientFd());
    ASSERT_NE(client.display, nullptr);
    EXPECT_EQ(ForeignExport::exportSurface(client.display, nullptr), nullptr);
    EXPECT_EQ(compositor.seen().exports + compositor.seen().withoutSurface, 0);
}

} // namespace
