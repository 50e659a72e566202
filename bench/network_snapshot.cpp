// "snapshot 300 interfaces": the kernel backend's whole snapshot with 300
// interfaces and a 1 MB dhclient lease file, inside the namespaces of
// in_netns.sh (the lease folder is a tmpfs of its own mount namespace).
// The peer is `ip addr show` over the same interfaces.
#include "host/network/network_snapshot.h"
#include "bench_support.h"
#include "host/network/network_store_linux.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryFile>

#include <algorithm>
#include <vector>

using namespace vx;

namespace {

bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

double medianMs(const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariable("VX_TEST_NETNS") != QStringLiteral("1")) {
        std::printf("snapshot 300 interfaces: skipped (runs inside tests/system/in_netns.sh)\n");
        return 0;
    }
    QTemporaryFile batch;
    if (!batch.open())
        return 1;
    // Veth pairs: dummy links need a kernel module that may not be loadable here.
    for (int i = 0; i < 300; i += 2)
        batch.write(QStringLiteral("link add vxbench%1 type veth peer name vxbench%2\n")
                        .arg(i)
                        .arg(i + 1)
                        .toUtf8());
    for (int i = 0; i < 300; ++i)
        batch.write(
            QStringLiteral("address add 10.216.%2.%3/16 dev vxbench%1\nlink set vxbench%1 up\n")
                .arg(i)
                .arg(i / 200)
                .arg(i % 200 + 1)
                .toUtf8());
    batch.flush();
    if (!run(QStringLiteral("ip"), {"-batch", batch.fileName()}) ||
        !run(QStringLiteral("mount"), {"-t", "tmpfs", "tmpfs", "/var/lib/dhcp"}))
        return 1;
    QFile leases(QStringLiteral("/var/lib/dhcp/dhclient.leases"));
    if (!leases.open(QIODevice::WriteOnly))
        return 1;
    for (int i = 0; leases.size() < qint64{1024} * 1024; ++i)
        leases.write(
            QStringLiteral("lease {\n  interface \"vxbench%1\";\n  fixed-address 10.216.0.%2;\n"
                           "  option dhcp-server-identifier 10.216.0.254;\n  expire never;\n}\n")
                .arg(i % 300)
                .arg(i % 200 + 1)
                .toUtf8());
    leases.close();

    host::LinuxNetworkStore store;
    const double ours = medianMs([&] { host::buildNetworkSnapshot(store); });
    const double peer = medianMs([] { run(QStringLiteral("ip"), {"addr", "show"}); });
    bench::printFigure("snapshot 300 interfaces", ours, "ms", peer, "200 ms");
    run(QStringLiteral("umount"), {"/var/lib/dhcp"});
    return 0;
}
