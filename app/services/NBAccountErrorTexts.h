// The user texts of the account and cloud-box services' numeric result
// codes. The callers make them the descriptions of their error objects;
// screens usually show texts of their own by code.
#pragma once

#include <cstdint>
#include <string>

// Codes of the engine's member client and of the member servers; an unknown
// code gives a text that names it (a string of its own per call).
std::string get_member_errcode_description(int32_t code);
// "result" codes of the registration server.
const char *get_regist_errcode_description(int32_t code);
// HTTP statuses of the cloud-box platform.
const char *get_http_errcode_description(int32_t status);
// Result codes of the cloud-box file actions.
const char *get_action_errcode_description(int32_t code);
