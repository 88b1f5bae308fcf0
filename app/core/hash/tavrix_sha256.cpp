#include "core/hash/tavrix_sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <new>

namespace tavrix {
namespace {

// libcrypto fails these calls only when it cannot allocate.
void requireLibcrypto(int ok) {
    if (ok != 1) throw std::bad_alloc();
}

// libcrypto's implicit start-up reads the system's OpenSSL configuration, and the thread that runs it
// keeps an error state that its thread-exit clean-up never frees (seen as a leak when a worker
// thread hashes first). A digest needs no configuration: start without it, once, before any other call.
void startLibcrypto() {
    static const bool started = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
    if (!started) throw std::bad_alloc();
}

EVP_MD_CTX* newDigestContext() {
    startLibcrypto();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) throw std::bad_alloc();
    return context;
}

}  // namespace

void TavrixSha256::ContextFree::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }

TavrixSha256::TavrixSha256() : context_(newDigestContext()) { requireLibcrypto(EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr)); }

TavrixSha256::TavrixSha256(const TavrixSha256& other) : context_(newDigestContext()) {
    requireLibcrypto(EVP_MD_CTX_copy_ex(context_.get(), other.context_.get()));
}

TavrixSha256& TavrixSha256::operator=(const TavrixSha256& other) {
    if (this != &other) requireLibcrypto(EVP_MD_CTX_copy_ex(context_.get(), other.context_.get()));
    return *this;
}

TavrixSha256::~TavrixSha256() = default;

void TavrixSha256::update(const void* data, std::size_t size) {
    if (size > 0) requireLibcrypto(EVP_DigestUpdate(context_.get(), data, size));
}

TavrixSha256::Digest TavrixSha256::finish() {
    Digest out;
    requireLibcrypto(EVP_DigestFinal_ex(context_.get(), out.data(), nullptr));
    requireLibcrypto(EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr));
    return out;
}

TavrixSha256::Digest TavrixSha256::of(const void* data, std::size_t size) {
    startLibcrypto();
    Digest out;
    requireLibcrypto(EVP_Digest(data, size, out.data(), nullptr, EVP_sha256(), nullptr));
    return out;
}

std::string TavrixSha256::hex(const Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(64, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 15];
    }
    return out;
}

std::string TavrixSha256::hexOf(const void* data, std::size_t size) { return hex(of(data, size)); }

}  // namespace tavrix
