/*
 * Lets only a JSON object through: a body such as [1] is refused like malformed text, and the
 * caller gets a null value with *error set.
 */
#include "NBJsonReply.h"

#include <string>
#include <string_view>

#include "NBReply.h"
#include "fnd_json.h"

fnd::Value NBParseJsonReply(const fnd::Data &body, fnd::Value *error)
{
    fnd::Value reply;
    std::string why;
    // A view into body, not a copy.
    std::string_view text(reinterpret_cast<const char *>(body.data()), body.size());
    if (!fnd::jsonParse(text, &reply, &why) || !reply.isDictionary()) {
        *error = NBError::errorWithDomain(kNBInterfaceErrorDomain, -1,
                                          why.empty() ? "JSON reply is no object" : why);
        return fnd::Value();
    }
    return reply;
}
