/*
 * Drives the openssl command line through run_command. create makes a self-signed authority, and
 * issue makes a key and a request, then signs the request with the authority's files. create must
 * come first, since issue uses the paths it stores in ca_. All files lie in dir_, so the paths
 * handed out are good only while the TestCa lives.
 */
#include "test_ca.h"

namespace
{

// -nodes leaves the key unencrypted, so openssl does not stop to ask for a passphrase.
const char KEY_ARGS[] = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

bool openssl(const std::string &args)
{
    return run_command("openssl" + args + " >/dev/null 2>&1") == 0;
}

} // namespace

bool TestCa::create(const std::string &common_name)
{
    ca_.cert = dir_.file("ca.pem");
    ca_.key = dir_.file("ca.key");
    return openssl(std::string(" req -x509") + KEY_ARGS + " -days 2 -keyout '" + ca_.key +
                   "' -out '" + ca_.cert + "' -subj '/CN=" + common_name +
                   "' -addext 'basicConstraints=critical,CA:TRUE'"
                   " -addext 'keyUsage=critical,keyCertSign,cRLSign'");
}

bool TestCa::issue(const std::string &label, const std::string &san, TestCert *out)
{
    out->cert = dir_.file(label + ".pem");
    out->key = dir_.file(label + ".key");
    std::string csr = dir_.file(label + ".csr");
    // The extensions go in through a file at signing, because openssl x509 -req does not by
    // default copy them from the request.
    std::string ext = dir_.write(label + ".ext", "subjectAltName=" + san +
                                                     "\nbasicConstraints=CA:FALSE"
                                                     "\nextendedKeyUsage=serverAuth\n");
    // Signing runs only if the request was made. The paths in out are filled in either way, so
    // callers must go by the result.
    return openssl(std::string(" req") + KEY_ARGS + " -keyout '" + out->key + "' -out '" + csr +
                   "' -subj '/CN=" + label + "'") &&
           openssl(" x509 -req -days 2 -in '" + csr + "' -CA '" + ca_.cert + "' -CAkey '" +
                   ca_.key + "' -CAcreateserial -out '" + out->cert + "' -extfile '" + ext + "'");
}
