/*
 * Ties each OpenSSL type to its own free function through one unique_ptr alias; the big number and
 * EC point handles use the clearing variants, which wipe the value before releasing it.
 */
#pragma once
// Owning handles for the OpenSSL objects the rights code uses, so every
// early return frees what was made. Internal to rights/.

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>

#include <memory>

// Free is a template argument, so the deleter holds no state and a function for another type does
// not compile. It must be a real function; a macro such as OPENSSL_free can't be passed.
template <typename T, void (*Free)(T*)>
struct COpenSslDeleter {
    // unique_ptr calls this only for a non-null pointer.
    void operator()(T* p) const { Free(p); }
};

template <typename T, void (*Free)(T*)>
using COpenSslPtr = std::unique_ptr<T, COpenSslDeleter<T, Free>>;

using CPkeyPtr = COpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using CPkeyCtxPtr = COpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using CMdCtxPtr = COpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using CCipherCtxPtr = COpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using CBignumPtr = COpenSslPtr<BIGNUM, BN_clear_free>;
using CBnCtxPtr = COpenSslPtr<BN_CTX, BN_CTX_free>;
using CEcGroupPtr = COpenSslPtr<EC_GROUP, EC_GROUP_free>;
using CEcPointPtr = COpenSslPtr<EC_POINT, EC_POINT_clear_free>;
using CEcdsaSigPtr = COpenSslPtr<ECDSA_SIG, ECDSA_SIG_free>;
using CParamBldPtr = COpenSslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using CParamPtr = COpenSslPtr<OSSL_PARAM, OSSL_PARAM_free>;
using CKdfPtr = COpenSslPtr<EVP_KDF, EVP_KDF_free>;
using CKdfCtxPtr = COpenSslPtr<EVP_KDF_CTX, EVP_KDF_CTX_free>;
