// Throughput of the security module's BlockCipher (Encrypt and Decrypt, no key, no chaining, as
// the transfer file uses it) beside OpenSSL's DES-ECB through EVP on the same buffer sizes, in
// the same run: 912 bytes (an operator row) and 1 MiB. The goal is at least OpenSSL's rate.
// DES needs OpenSSL's legacy provider; when it does not load, the OpenSSL rows fall back to the
// DES that the default provider offers (triple DES) and say so in their label. Nothing here is a
// test: correctness is checked in tests/security/.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/block_cipher.h"

namespace {

constexpr std::int64_t kRowBytes = 912;
constexpr std::int64_t kMiB = 1 << 20;

std::vector<unsigned char> sampleBuffer(std::int64_t size) {
    std::vector<unsigned char> buffer(static_cast<std::size_t>(size));
    std::uint32_t x = 0x12345678;
    for (auto& b : buffer) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 24);
    }
    return buffer;
}

void runBlockCipher(benchmark::State& state, bool decrypt) {
    std::vector<unsigned char> buffer = sampleBuffer(state.range(0));
    security::BlockCipher cipher;
    cipher.BINDATA = buffer.data();
    cipher.SIZE = static_cast<std::int32_t>(buffer.size());
    for (auto _ : state) {
        const bool ok = decrypt ? cipher.Decrypt() : cipher.Encrypt();
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_BlockCipherEncrypt(benchmark::State& state) {
    runBlockCipher(state, false);
}

void BM_BlockCipherDecrypt(benchmark::State& state) {
    runBlockCipher(state, true);
}

// The OpenSSL cipher used for comparison, fetched once: DES-ECB from the legacy provider, or
// triple DES (DES-EDE3-ECB) from the default provider when the legacy one is missing.
struct OpenSslDes {
    EVP_CIPHER* cipher = nullptr;
    std::string label;

    OpenSslDes() {
        // Loading a provider by hand stops the default one from loading by itself: load both.
        OSSL_PROVIDER_load(nullptr, "default");
        if (OSSL_PROVIDER_load(nullptr, "legacy") != nullptr) {
            cipher = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
            label = "DES-ECB (legacy provider)";
        }
        if (cipher == nullptr) {
            cipher = EVP_CIPHER_fetch(nullptr, "DES-EDE3-ECB", nullptr);
            label = "fallback DES-EDE3-ECB: legacy provider or DES-ECB not available";
        }
    }
};

const OpenSslDes& openSslDes() {
    static const OpenSslDes des;
    return des;
}

void runOpenSsl(benchmark::State& state, bool decrypt) {
    const OpenSslDes& des = openSslDes();
    if (des.cipher == nullptr) {
        state.SkipWithError("OpenSSL offers no DES cipher");
        return;
    }
    std::vector<unsigned char> in = sampleBuffer(state.range(0));
    std::vector<unsigned char> out(in.size() + 16);
    const std::vector<unsigned char> key(24, 0x5A);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr ||
        EVP_CipherInit_ex2(ctx, des.cipher, key.data(), nullptr, decrypt ? 0 : 1, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        state.SkipWithError("EVP cipher set-up failed");
        return;
    }
    const int size = static_cast<int>(in.size());
    for (auto _ : state) {
        int written = 0;
        const int ok = EVP_CipherUpdate(ctx, out.data(), &written, in.data(), size);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetLabel(des.label);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenSslDesEncrypt(benchmark::State& state) {
    runOpenSsl(state, false);
}

void BM_OpenSslDesDecrypt(benchmark::State& state) {
    runOpenSsl(state, true);
}

}  // namespace

BENCHMARK(BM_BlockCipherEncrypt)->Arg(kRowBytes)->Arg(kMiB);
BENCHMARK(BM_OpenSslDesEncrypt)->Arg(kRowBytes)->Arg(kMiB);
BENCHMARK(BM_BlockCipherDecrypt)->Arg(kRowBytes)->Arg(kMiB);
BENCHMARK(BM_OpenSslDesDecrypt)->Arg(kRowBytes)->Arg(kMiB);

BENCHMARK_MAIN();
