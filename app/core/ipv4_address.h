#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>

namespace vx {

// One IPv4 address. Every address the app and the host pass around as text is
// in canonical form (192.168.1.7: four decimal numbers 0 to 255, no leading
// zeros, no sign, no blanks); this type is the one place that reads and
// writes that form.
class Ipv4Address {
  public:
    // Why a text was not read as an address; the first that applies.
    enum class Fault {
        None,
        NotDottedQuad, // not four groups of one to three ASCII digits joined by "."
        OctetAbove255,
        LeadingZero, // read all the same: "010" is ten, never octal
    };
    struct Reading {
        Fault fault;
        // Meaningful for Fault::None and Fault::LeadingZero only.
        std::optional<std::uint32_t> value;
    };

    constexpr explicit Ipv4Address(std::uint32_t value) : m_value(value) {}
    constexpr Ipv4Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
        : m_value(std::uint32_t{a} << 24 | std::uint32_t{b} << 16 | std::uint32_t{c} << 8 | d) {}

    // The canonical form only, and nothing around it.
    static std::optional<Ipv4Address> parse(QStringView text);
    // Four groups of one to three ASCII digits joined by "." and nothing else,
    // with the fault that keeps it from being canonical. For the subnet field,
    // where leading zeros are allowed.
    static Reading read(QStringView text);

    constexpr std::uint32_t value() const { return m_value; }
    // Most significant first.
    constexpr std::array<std::uint8_t, 4> octets() const {
        return {static_cast<std::uint8_t>(m_value >> 24), static_cast<std::uint8_t>(m_value >> 16),
                static_cast<std::uint8_t>(m_value >> 8), static_cast<std::uint8_t>(m_value)};
    }
    // The canonical text.
    QString toString() const;

    // 10/8, 172.16/12 or 192.168/16.
    constexpr bool isPrivate() const {
        return (m_value >> 24) == 10 || (m_value >> 20) == 0xAC1 || (m_value >> 16) == 0xC0A8;
    }

    // clang-tidy 14 takes the 0 a defaulted <=> compares with for a null pointer.
    // NOLINTNEXTLINE(modernize-use-nullptr)
    friend constexpr auto operator<=>(Ipv4Address, Ipv4Address) = default;

  private:
    std::uint32_t m_value;
};

} // namespace vx
