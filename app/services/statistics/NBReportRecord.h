// The usage report record: the event name under "u", numbered fields
// "u1" to "u28" (texts; numbers are written in decimal when they are set)
// and the working values that are never sent (the begin time of a timed
// record, the offline item of the download-URL query). Made in one step by
// NBReportMaker, which stops at the first missing value; completed field by
// field with set(), where a missing value removes the field. Main thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "NBRecord.h"

class NBReportRecord
{
  public:
    // The numbered field "u<n>"; n 0 is the event name "u".
    static std::string key(int n);

    NBText get(const std::string &key) const;
    NBText get(int n) const { return get(key(n)); }
    bool has(const std::string &key) const { return values_.count(key) != 0; }
    // None removes the field.
    void set(const std::string &key, NBText value);
    void set(int n, NBText value) { set(key(n), std::move(value)); }

    // Every entry, the working ones included (a record of fewer than two
    // is not sent).
    size_t count() const;
    const std::map<std::string, std::string> &values() const { return values_; }

    // Seconds on the application clock when the operation began.
    std::optional<double> actionBeginTime;
    // Event 44's item: its position and whether it lies in a BT file list.
    std::optional<uint32_t> vaveriIndex;
    std::optional<bool> vaveriIsInBt;

  private:
    std::map<std::string, std::string> values_;
};

// Makes a record in one step: each add() appends the next field, until the
// first missing value; that field and everything after it, the begin time
// included, are left out.
class NBReportMaker
{
  public:
    explicit NBReportMaker(const std::string &event) { add(0, event); }

    NBReportMaker &add(int n, NBText value);
    NBReportMaker &begin(double seconds);
    NBReportRecord take() { return std::move(record_); }

  private:
    NBReportRecord record_;
    bool stopped_ = false;
};

namespace NBReportText
{

// printf into a text.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Percent-escapes, in UTF-8, what a URL cannot carry: control characters,
// blanks, bytes above 0x7f and " < > \ ^ ` { | }. Reserved characters
// ("&", "=", "/", "?", ":") and existing "%" escapes stay as they are.
std::string urlSafe(const std::string &text);
// The escaped text of the event tables: urlSafe, and "%" escaped too.
std::string escaped(const std::string &text);
// A text whose UTF-8 form is longer than 254 bytes becomes its first 84
// characters; a shorter one stays whole.
std::string cut(const std::string &text);
// The part after the last "." of the last path component; "" without one.
std::string extension(const NBText &name);

} // namespace NBReportText
