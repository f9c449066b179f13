// An event XML parser over expat: the start of every element with its
// attributes, its character data (in chunks, as they come) and its end are
// handed to callbacks. Entities of a document type are refused, so a reply
// cannot expand itself into unbounded memory.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace fnd
{

class XmlParser
{
  public:
    using Attributes = std::map<std::string, std::string>;
    using ElementStart = std::function<void(const std::string &name, const Attributes &attributes)>;
    struct Handlers {
        ElementStart onStart;
        std::function<void(std::string_view text)> onText;  // may be empty
        std::function<void(const std::string &name)> onEnd; // may be empty
    };

    // Parses a whole document; false (with errorText) when it is not
    // well-formed, uses entity declarations, or the callback stopped it.
    bool parse(std::string_view document, const ElementStart &onStart);
    bool parse(std::string_view document, const Handlers &handlers);
    // From the callback: ends the parse as a failure.
    void abort() { aborted_ = true; }
    const std::string &errorText() const { return error_; }

  private:
    std::string error_;
    bool aborted_ = false;
};

} // namespace fnd
