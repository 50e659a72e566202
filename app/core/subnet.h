#pragma once

#include "core/format_error.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace vx {

// An IPv4 block of /22 to /32 outside the refused ranges. Made only by parse().
class Subnet {
  public:
    static Subnet parse(const QString& text);
    static QString address(std::uint32_t value);

    std::uint32_t network() const { return m_network; }
    int prefix() const { return m_prefix; }
    QString canonical() const;
    // The addresses a sweep probes, ascending; computed afresh on each call.
    QStringList hosts() const;
    int hostCount() const;

  private:
    Subnet(std::uint32_t network, int prefix) : m_network(network), m_prefix(prefix) {}

    std::uint32_t m_network;
    int m_prefix;
};

} // namespace vx
