// Records the XML reader's callbacks as text lines, in the form the Python
// reference (data/xml_reference.py) prints: start n hands out handle n and
// extra value n + 1000.
#pragma once

#include <string>
#include <vector>

// Reads the file with every callback set; the last line is "result CODE".
std::vector<std::string> record_xml_file(const std::string &path);
