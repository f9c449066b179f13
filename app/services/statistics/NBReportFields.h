// The shared readings of the event builders: the data records, and the
// field values the event tables use again and again.
#pragma once

#include <cstdint>
#include <string>

#include "NBReply.h"
#include "NBReportRecord.h"
#include "NBSupportCore.h"
#include "QZCommonKitsNB.h"

namespace NBReportFields
{

inline NBDataManager &data()
{
    return NBSupportCore::data();
}

inline NBReportData &scratch()
{
    return *data().reportData;
}

// The reply carries no error.
inline bool succeeded(const fnd::Value &parameter)
{
    return !NBError::isError(parameter);
}

// The text, or "0" when there is none.
inline std::string orZero(const NBText &text)
{
    return text.value_or("0");
}

inline std::string d(int64_t value)
{
    return NBReportText::format("%lld", static_cast<long long>(value));
}

inline std::string llu(uint64_t value)
{
    return NBReportText::format("%llu", static_cast<unsigned long long>(value));
}

// The file type number of a name, "%d".
inline std::string typeOf(const NBText &name)
{
    return d(QZCommonKitsNB::getFileTypeFromName(name));
}

// An escaped text, "" for none or "".
inline std::string escapedOrEmpty(const NBText &text)
{
    return text ? NBReportText::escaped(*text) : "";
}

// The escaped text; none stays none.
inline NBText escaped(const NBText &text)
{
    return text ? NBText(NBReportText::escaped(*text)) : NBText();
}

inline NBText cut(const NBText &text)
{
    return text ? NBText(NBReportText::cut(*text)) : NBText();
}

inline bool isEmpty(const NBText &text)
{
    return !text || text->empty();
}

} // namespace NBReportFields
