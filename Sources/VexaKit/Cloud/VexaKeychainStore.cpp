/*
 * Keeps text secrets in the desktop keyring through blocking libsecret calls, finding items by
 * schema plus a service and account pair. Saving checks the text, stores it as UTF-8 bytes, then
 * searches the pair again and deletes readable items that differ from or repeat what was stored.
 * Loading and the existence check share one search that turns failures into an empty list, so they
 * report absence rather than an error; only saving throws. GLib objects are reference counted by
 * hand, with small owners for the attribute table and the item list.
 */
#include "VexaKeychainStore.h"

#include <QStringDecoder>
#include <libsecret/secret.h>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const SecretSchema* genericPasswordSchema()
{
    // The entry with a null name ends the attribute list. With SECRET_SCHEMA_NONE the schema name
    // takes part in matching too, so changing it would leave items already stored unfound.
    static const SecretSchema schema = {"com.corvanton.VexaKit.GenericPassword",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

struct GHashTableDeleter {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, GHashTableDeleter>;

// The base query of every operation: the schema plus the pair.
Attributes attributesFor(const QString& service, const QString& account)
{
    // The table frees its keys and values with g_free, so even the literal names are duplicated;
    // the UTF-8 temporaries are gone once each insert statement ends.
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("service"), g_strdup(service.toUtf8().constData()));
    g_hash_table_insert(table, g_strdup("account"), g_strdup(account.toUtf8().constData()));
    return Attributes(table);
}

// Owns the list and one reference to each item in it; a null list, the result of a failed or empty
// search, is fine to free.
struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// The session's Secret Service, shared by the whole process; none when there is none.
SecretService* secretService(GError** error)
{
    return secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error);
}

// Items of the pair, without unlocking anything (so without any prompt).
GList* searchItems(const QString& service, const QString& account, SecretSearchFlags flags)
{
    GError* error = nullptr;
    SecretService* secrets = secretService(&error);
    if (!secrets) {
        // The caller gets the same null for an unreachable service as for no match.
        g_clear_error(&error);
        return nullptr;
    }
    const Attributes attributes = attributesFor(service, account);
    GList* items = secret_service_search_sync(secrets, genericPasswordSchema(), attributes.get(),
                                              flags, nullptr, &error);
    g_clear_error(&error);
    g_object_unref(secrets);
    return items;
}

std::optional<QString> strictUtf8(const char* data, gsize length)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding is lazy: it runs when the result is converted to QString, so hasError() means
    // something only after this line.
    QString text = decoder.decode(QByteArrayView(data, qsizetype(length)));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Finds UTF-16 halves without a partner, which toUtf8() would replace with another character. D83D
// DE00 passes as one pair; D83D followed by "a", or DE00 alone, is reported.
bool hasLoneSurrogate(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return true;
            // Steps over the low half just checked, which the next round would otherwise take for
            // a lone one.
            ++i;
        } else if (c.isLowSurrogate()) {
            return true;
        }
    }
    return false;
}

// Takes ownership of the error: its fields are copied out before it is freed, since the exception
// outlives it.
[[noreturn]] void throwFrom(GError* error)
{
    const QString domain = QString::fromUtf8(g_quark_to_string(error->domain));
    const int code = error->code;
    const QString message = QString::fromUtf8(error->message);
    g_error_free(error);
    throw VexaKeychainError(domain, code, message);
}

} // namespace

QString VexaKeychainError::localizedDescription() const
{
    return u"The keyring refused the item (%1 %2): %3"_s.arg(domain_).arg(code_).arg(message_);
}

namespace VexaKeychainStore {

void save(const QString& secret, const QString& service, const QString& account)
{
    // The secret goes in as UTF-8 without loss; text that has no exact UTF-8 form is refused.
    if (hasLoneSurrogate(secret))
        throw VexaKeychainError(u"VexaKeychainStore"_s, 1,
                                u"The secret is not valid Unicode text."_s);
    const QByteArray bytes = secret.toUtf8();

    // The item is replaced in place (the service updates the matching item, or adds one), so a
    // refused store leaves the earlier secret where it was.
    GError* error = nullptr;
    const Attributes attributes = attributesFor(service, account);
    // The explicit length keeps a zero byte inside the secret from cutting it short.
    SecretValue* value = secret_value_new(bytes.constData(), bytes.size(), "text/plain");
    const gboolean stored = secret_password_storev_binary_sync(
        genericPasswordSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
        service.toUtf8().constData(), value, nullptr, &error);
    secret_value_unref(value);
    // A failure can come without a GError; throwFrom() would dereference null, so that case gets
    // its own code 2.
    if (!stored) {
        if (!error)
            throw VexaKeychainError(u"VexaKeychainStore"_s, 2, u"No Secret Service answered."_s);
        throwFrom(error);
    }

    // One item per pair: drop any other readable item of the pair (left by another program or
    // kept in another collection), so that loading cannot return an older secret.
    ItemList found{searchItems(service, account,
                               SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS))};
    // Set once an item with the stored bytes is met. For readable items holding old, new, new, the
    // first and third are deleted and the second stays.
    bool kept = false;
    for (GList* l = found.items; l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        SecretValue* itemValue = secret_item_get_secret(item);
        if (!itemValue)
            continue; // locked: cannot be told apart, and cannot be loaded either
        gsize length = 0;
        const char* data = secret_value_get(itemValue, &length);
        // The bytes belong to itemValue, so they are compared before the reference is dropped.
        const bool same = QByteArrayView(data, qsizetype(length)) == QByteArrayView(bytes);
        secret_value_unref(itemValue);
        if (same && !kept) {
            kept = true;
            continue;
        }
        // Failures are ignored: the new secret is already stored.
        secret_item_delete_sync(item, nullptr, nullptr);
    }
}

std::optional<QString> load(const QString& service, const QString& account)
{
    ItemList found{searchItems(service, account, SECRET_SEARCH_LOAD_SECRETS)};
    for (GList* l = found.items; l; l = l->next) {
        SecretValue* value = secret_item_get_secret(static_cast<SecretItem*>(l->data));
        if (!value)
            continue;
        gsize length = 0;
        const char* data = secret_value_get(value, &length);
        std::optional<QString> text = strictUtf8(data, length);
        secret_value_unref(value);
        // The first readable item decides: if its bytes are not UTF-8 the result is none, and no
        // later item is tried.
        return text;
    }
    return std::nullopt;
}

bool exists(const QString& service, const QString& account)
{
    // Without SECRET_SEARCH_LOAD_SECRETS no secret is fetched, so a locked item counts as well.
    ItemList found{searchItems(service, account, SECRET_SEARCH_NONE)};
    return found.items != nullptr;
}

void deleteItem(const QString& service, const QString& account)
{
    const Attributes attributes = attributesFor(service, account);
    GError* error = nullptr;
    secret_password_clearv_sync(genericPasswordSchema(), attributes.get(), nullptr, &error);
    g_clear_error(&error);
}

} // namespace VexaKeychainStore
