/*
 * Each object makes one throwaway Ed25519 key pair and keeps it until destruction, so the PEM text
 * and the signatures it hands out belong together. Key generation fails silently, so valid() has
 * to be checked before the other methods are used.
 */
#pragma once
// Test keys: an Ed25519 key pair made on the spot, its public half as PEM, and signatures in the
// form the update server publishes (over file name + "\n" + bytes).
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QByteArray>
#include <QString>

class TestSigner {
public:
    TestSigner()
    {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        if (ctx && EVP_PKEY_keygen_init(ctx) == 1) EVP_PKEY_keygen(ctx, &key_);
        EVP_PKEY_CTX_free(ctx);
    }
    ~TestSigner() { EVP_PKEY_free(key_); }
    TestSigner(const TestSigner&) = delete;
    TestSigner& operator=(const TestSigner&) = delete;

    bool valid() const { return key_ != nullptr; }

    QByteArray publicPem() const
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key_);
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        // This copies the bytes out; data points into memory the BIO owns, which BIO_free()
        // releases.
        QByteArray pem(data, static_cast<int>(n));
        BIO_free(bio);
        return pem;
    }

    QByteArray sign(const QString& fileName, const QByteArray& bytes) const
    {
        QByteArray message = fileName.toUtf8() + '\n' + bytes;
        QByteArray sig(64, '\0');
        size_t len = 64;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // Ed25519 does its own hashing, so the digest stays null and the message goes through in
        // one call. A failed step yields an empty array.
        const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_) == 1 &&
                        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                                       reinterpret_cast<const unsigned char*>(message.constData()),
                                       static_cast<size_t>(message.size())) == 1;
        EVP_MD_CTX_free(ctx);
        return ok ? sig.left(static_cast<int>(len)) : QByteArray();
    }

private:
    EVP_PKEY* key_ = nullptr;
};
