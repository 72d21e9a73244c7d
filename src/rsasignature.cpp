/*
 * Wraps LibTomCrypt's RSA calls. Every public function first makes sure the library is set up
 * once, then imports or makes a key in a Key object that frees it on return or throw. check()
 * turns any result other than CRYPT_OK into a crypt_exception. Signing and verifying both hash the
 * data with SHA-1 first and use PSS padding with the shared salt length, so both sides follow one
 * scheme.
 */
#include "rsasignature.h"

#include "crypt_exception.h"

#define LTM_DESC
#include <tomcrypt.h>

#include <atomic>
#include <mutex>
#include <string>

namespace rsasignature {
namespace {

// The value is -1 until registerAll() has run, and each function reads it only after calling
// initCrypto().
std::atomic<int> g_Sha1Index{-1};
std::atomic<int> g_SprngIndex{-1};

void check(int err, const char *call)
{
    if (err != CRYPT_OK)
        throw crypt_exception(std::string(call) + ": " + error_to_string(err));
}

// Owns one imported or generated key; frees it on every path out of a call.
class Key
{
public:
    Key() = default;
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    ~Key()
    {
        // Only a key that import or make filled is freed, because a failed import throws before
        // m_Loaded is set.
        if (m_Loaded)
            rsa_free(&m_Key);
    }

    void import(const QByteArray &der)
    {
        check(rsa_import(reinterpret_cast<const unsigned char *>(der.constData()),
                         static_cast<unsigned long>(der.size()), &m_Key),
              "rsa_import");
        m_Loaded = true;
    }

    void make(int bits)
    {
        // The key size is passed in bytes, so a request for 2048 bits asks for 256.
        check(rsa_make_key(nullptr, g_SprngIndex, bits / 8, 65537, &m_Key), "rsa_make_key");
        m_Loaded = true;
    }

    QByteArray exportAs(int type)
    {
        // rsa_export may fill up to 4096 bytes and reports in len how many it wrote, and the
        // buffer is cut to that length. A larger export fails inside check().
        QByteArray out(4096, '\0');
        unsigned long len = static_cast<unsigned long>(out.size());
        check(rsa_export(reinterpret_cast<unsigned char *>(out.data()), &len, type, &m_Key),
              "rsa_export");
        out.truncate(static_cast<int>(len));
        return out;
    }

    rsa_key *get() { return &m_Key; }

private:
    rsa_key m_Key{};
    bool m_Loaded = false;
};

void registerAll()
{
    if (register_prng(&sprng_desc) == -1)
        throw crypt_exception("Error registering sprng");
    // Selects LibTomMath as the big-number math before any key is used.
    ltc_mp = ltm_desc;
    if (register_hash(&sha1_desc) == -1)
        throw crypt_exception("Error registering sha1");
    g_Sha1Index = find_hash("sha1");
    g_SprngIndex = find_prng("sprng");
}

} // namespace

void initCrypto()
{
    static std::once_flag once;
    // call_once runs registerAll a single time; if it throws, the flag stays unset and the next
    // call tries again.
    std::call_once(once, registerAll);
}

QByteArray sha1(const QByteArray &data)
{
    initCrypto();
    QByteArray digest(kSha1Size, '\0');
    unsigned long len = kSha1Size;
    check(hash_memory(g_Sha1Index, reinterpret_cast<const unsigned char *>(data.constData()),
                      static_cast<unsigned long>(data.size()),
                      reinterpret_cast<unsigned char *>(digest.data()), &len),
          "hash_memory");
    return digest;
}

bool verify(const QByteArray &publicKeyDer, const QByteArray &data, const QByteArray &signature)
{
    initCrypto();
    Key key;
    key.import(publicKeyDer);
    const QByteArray digest = sha1(data);
    int valid = 0;
    check(rsa_verify_hash_ex(reinterpret_cast<const unsigned char *>(signature.constData()),
                             static_cast<unsigned long>(signature.size()),
                             reinterpret_cast<const unsigned char *>(digest.constData()),
                             static_cast<unsigned long>(digest.size()), LTC_PKCS_1_PSS,
                             g_Sha1Index, kSaltLength, &valid, key.get()),
          "rsa_verify_hash_ex");
    // A well-formed but wrong signature still returns CRYPT_OK; the verdict is carried only in
    // valid.
    return valid == 1;
}

QByteArray sign(const QByteArray &privateKeyDer, const QByteArray &data)
{
    initCrypto();
    Key key;
    key.import(privateKeyDer);
    // rsa_import also accepts public keys, but signing needs the private parts.
    if (key.get()->type != PK_PRIVATE)
        throw crypt_exception("rsa_import: not a private key");
    const QByteArray digest = sha1(data);
    // 1024 bytes holds the signature of a modulus up to 8192 bits; len is then cut to what was
    // written.
    QByteArray signature(1024, '\0');
    unsigned long len = static_cast<unsigned long>(signature.size());
    check(rsa_sign_hash_ex(reinterpret_cast<const unsigned char *>(digest.constData()),
                           static_cast<unsigned long>(digest.size()),
                           reinterpret_cast<unsigned char *>(signature.data()), &len,
                           LTC_PKCS_1_PSS, nullptr, g_SprngIndex, g_Sha1Index, kSaltLength,
                           key.get()),
          "rsa_sign_hash_ex");
    signature.truncate(static_cast<int>(len));
    return signature;
}

QByteArray publicKeyOf(const QByteArray &privateKeyDer)
{
    initCrypto();
    Key key;
    key.import(privateKeyDer);
    if (key.get()->type != PK_PRIVATE)
        throw crypt_exception("rsa_import: not a private key");
    return key.exportAs(PK_PUBLIC);
}

void checkKey(const QByteArray &der)
{
    initCrypto();
    Key key;
    key.import(der);
}

int keyBits(const QByteArray &der)
{
    initCrypto();
    Key key;
    key.import(der);
    return ltc_mp.count_bits(key.get()->N);
}

void makeKeyPair(int bits, QByteArray &privateKeyDer, QByteArray &publicKeyDer)
{
    initCrypto();
    Key key;
    key.make(bits);
    privateKeyDer = key.exportAs(PK_PRIVATE);
    publicKeyDer = key.exportAs(PK_PUBLIC);
}

} // namespace rsasignature
