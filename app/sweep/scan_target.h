#pragma once

#include "network/network_details.h"

#include <QString>

#include <optional>

namespace vx {

// The subnet to suggest: the single private IPv4 subnet of the picked
// interface, or of the one plainly local interface when none is picked.
// None whenever the interface or the subnet is ambiguous.
std::optional<QString> detectedSubnet(const NetworkSnapshot& snapshot,
                                      const std::optional<QString>& selectedId);

// True for a dotted quad in 10/8, 172.16/12 or 192.168/16.
bool privateIPv4(const QString& ip);

// True when a detected subnet (text ending in "/" and a decimal prefix) is
// wider than a sweep may be. Looks only at the detection, never at the field.
bool isTooLarge(const std::optional<QString>& detected);

// The model behind the subnet field: it follows the detected subnet until the
// user edits the field, and again after "Use current subnet".
class ScanTarget {
  public:
    const QString& text() const { return m_text; }
    const std::optional<QString>& detected() const { return m_detected; }
    bool edited() const { return m_edited; }
    bool tooLarge() const { return isTooLarge(m_detected); }

    void observe(std::optional<QString> detection);
    void edit(QString text);
    void useDetected();

  private:
    QString m_text;
    std::optional<QString> m_detected;
    bool m_edited = false;
};

} // namespace vx
