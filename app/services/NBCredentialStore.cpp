/*
 * Keeps login passwords in the desktop's secret service through libsecret, found by a schema name
 * and the user's name. Saving, removing and the availability check run their blocking calls on a
 * worker and answer on the main queue, whereas lookupPassword() blocks its caller and returns the
 * result directly. Saving and removing answer a null value for success and an error value
 * otherwise.
 */
#include "NBCredentialStore.h"

#include <libsecret/secret.h>

#include "NBReply.h"
#include "fnd_dispatch.h"

namespace
{

// Nothing but the schema's attributes identifies an item: other programs'
// items with a "user" attribute never match.
const SecretSchema *schema()
{
    // Static because callers get its address; the entry with a null name ends the attribute list.
    static const SecretSchema s = {
        "org.nimbra.AutoLogin",
        SECRET_SCHEMA_NONE,
        {{"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &s;
}

// Takes over the GError and frees it once its message is copied, so callers must not use it
// afterwards. A null error is allowed and gives the general text.
fnd::Value store_error(GError *error, const char *what)
{
    std::string text = std::string(what) + ": ";
    text += error && error->message ? error->message : "no secret service is running";
    if (error)
        g_error_free(error);
    return NBError::logicError(-2, text);
}

// The work runs off the main thread after the caller has returned, so it must capture by value. An
// empty done is allowed.
void on_worker(std::function<fnd::Value()> work, std::function<void(const fnd::Value &)> done)
{
    fnd::dispatchGlobalAsync([work = std::move(work), done = std::move(done)] {
        fnd::Value result = work();
        fnd::dispatchMainAsync([done, result] {
            if (done)
                done(result);
        });
    });
}

// The secret service with a session open; null when none answers.
SecretService *open_service()
{
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    // The reason is dropped; a null service is the only sign of failure.
    g_clear_error(&error);
    return service;
}

} // namespace

std::optional<std::string> NBCredentialStore::lookupPassword(const std::string &user)
{
    // Open a session, but unlock nothing: a locked item gives no secret.
    SecretService *service = open_service();
    if (!service)
        return std::nullopt;
    GError *error = nullptr;
    GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
    // The table has no free functions and merely borrows these strings, which is enough because
    // the search ends before user can go away.
    g_hash_table_insert(attributes, const_cast<char *>("user"), const_cast<char *>(user.c_str()));
    GList *items = secret_service_search_sync(service, schema(), attributes,
                                              SECRET_SEARCH_LOAD_SECRETS, nullptr, &error);
    g_hash_table_unref(attributes);
    g_clear_error(&error);
    std::optional<std::string> password;
    for (GList *l = items; l && !password; l = l->next) {
        SecretItem *item = static_cast<SecretItem *>(l->data);
        // A locked item is passed over, so a later unlocked one can still supply the password.
        if (secret_item_get_locked(item))
            continue;
        if (SecretValue *value = secret_item_get_secret(item)) {
            gsize length = 0;
            const gchar *text = secret_value_get(value, &length);
            // Copied with its stated length before the value's reference is given back, as the
            // text belongs to the value.
            if (text)
                password = std::string(text, length);
            secret_value_unref(value);
        }
    }
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return password;
}

void NBCredentialStore::canKeepPasswords(std::function<void(bool)> done)
{
    on_worker(
        [] {
            SecretService *service = open_service();
            if (service)
                g_object_unref(service);
            return fnd::Value(service != nullptr);
        },
        [done = std::move(done)](const fnd::Value &answer) {
            if (done)
                done(answer.asBool());
        });
}

void NBCredentialStore::savePassword(const std::string &user, const std::string &password,
                                     std::function<void(const fnd::Value &)> done)
{
    on_worker(
        [user, password] {
            GError *error = nullptr;
            std::string label = "Nimbra password of " + user;
            // An item already stored there with the same attributes is updated, so saving again
            // replaces the old password. The null after the user name ends the attribute
            // arguments.
            if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                            password.c_str(), nullptr, &error, "user", user.c_str(),
                                            nullptr))
                return store_error(error, "the password could not be saved");
            return fnd::Value();
        },
        std::move(done));
}

void NBCredentialStore::removePassword(const std::string &user,
                                       std::function<void(const fnd::Value &)> done)
{
    on_worker(
        [user] {
            GError *error = nullptr;
            // Nothing saved is no error: the store holds no password either way.
            secret_password_clear_sync(schema(), nullptr, &error, "user", user.c_str(), nullptr);
            // The call also returns false when nothing matched, so only a set error tells a real
            // failure.
            if (error)
                return store_error(error, "the password could not be removed");
            return fnd::Value();
        },
        std::move(done));
}
