// The reader of the file lists that a page of the resource-directory site
// hands over: a "filelist" of "file" entries, each entry the texts of its
// "name", "url" and "size" children in document order. Other elements,
// their text and all attributes are left out. Read with the foundation's
// expat parser, which refuses entity declarations.
#pragma once

#include <string>

#include "fnd_value.h"

class LXBrimolaXMLParser
{
  public:
    // Drops any earlier result and takes the text to read.
    void createXMLParserWithString(std::string text);
    // The list of entries (each a list of texts); null after a parse error
    // or when the text holds no "filelist".
    fnd::Value parse();

  private:
    std::string text_;
};

// The file list carried by a "http://filelist" pseudo-URL: percent-unescaped
// as UTF-8, the XML from its 17th character on. Null when the URL is no
// such list or its list cannot be read.
fnd::Value NBBrimolaFileListFromURL(const std::string &url);
