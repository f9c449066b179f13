// A certificate authority for tests, made with the openssl command in a
// scratch folder (EC P-256 keys, valid for two days): its certificate is what
// a test trusts, and it issues server certificates for the names a test asks.
#pragma once

#include <string>

#include "temp_dir.h"

struct TestCert {
    std::string cert; // PEM file paths
    std::string key;
};

class TestCa
{
  public:
    // Makes the CA's key and self-signed certificate; false when openssl failed.
    bool create(const std::string &common_name = "Nimbra Test CA");
    // The CA certificate (PEM file path).
    const std::string &cert(void) const { return ca_.cert; }
    // A server certificate for the subjectAltName list san, such as
    // "IP:127.0.0.1,DNS:localhost"; label names its files.
    bool issue(const std::string &label, const std::string &san, TestCert *out);

  private:
    TempDir dir_;
    TestCert ca_;
};
