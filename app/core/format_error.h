#pragma once

#include <QString>

#include <stdexcept>

namespace vx {

// Raised when text from the user is not acceptable; what() is a complete
// sentence that is shown to the user unchanged.
class FormatError : public std::runtime_error {
  public:
    explicit FormatError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

  private:
    QString m_message;
};

} // namespace vx
