// velmar_owner: the one owner type of each kind of resource the library
// holds: blocks registered with the memory tracker (`tracked_ptr`), OpenSSL
// objects (`ossl_ptr`) and secrets (`secret_bytes`, `secret_text`). New code
// reaches for these instead of a guard of its own or a hand-written free.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"

namespace velmar {

// ----- tracked blocks -------------------------------------------------------
// Unregisters the block from the tracker and frees it, unless the tracker has
// already freed it after an internal error (then it is only forgotten), so a
// tracked block is never freed twice.
template <class T>
struct tracked_delete {
  void operator()(T* p) const {
    if (p != nullptr && VELMAR_SETTING_MGR::delete_mem_ptr(p, false, __FILE__, __LINE__)) delete p;
  }
};
template <class T>
struct tracked_delete<T[]> {
  void operator()(T* p) const {
    if (p != nullptr && VELMAR_SETTING_MGR::delete_mem_ptr(p, true, __FILE__, __LINE__)) delete[] p;
  }
};
template <class T>
using tracked_ptr = std::unique_ptr<T, tracked_delete<T>>;

// Registers a new object with the tracker and returns its owner.
template <class T, class... Args>
tracked_ptr<T> make_tracked(Args&&... args) {
  T* p = new T(std::forward<Args>(args)...);
  tracked_ptr<T> owner(p);
  VELMAR_SETTING_MGR::store_mem_ptr(p, false, __FILE__, __LINE__);
  return owner;
}
// Registers a new zero-filled array of n elements and returns its owner.
template <class T>
tracked_ptr<T[]> make_tracked_array(size_t n) {
  T* p = new (VELMAR_ZERO_TAG{}) T[n];
  tracked_ptr<T[]> owner(p);
  VELMAR_SETTING_MGR::store_mem_ptr(p, true, __FILE__, __LINE__);
  return owner;
}
// Registers a new array of n elements left as `new T[n]` leaves them (bytes
// not zero-filled), for memory that is written whole at once (a file read).
template <class T>
tracked_ptr<T[]> make_tracked_array_for_overwrite(size_t n) {
  T* p = new T[n];
  tracked_ptr<T[]> owner(p);
  VELMAR_SETTING_MGR::store_mem_ptr(p, true, __FILE__, __LINE__);
  return owner;
}
// Takes ownership of a block that is registered already.
template <class T>
tracked_ptr<T> adopt_tracked(T* p) {
  return tracked_ptr<T>(p);
}
template <class T>
tracked_ptr<T[]> adopt_tracked_array(T* p) {
  return tracked_ptr<T[]>(p);
}
// Hands a block over to a caller that frees it itself: it stays registered.
template <class T, class D>
typename std::unique_ptr<T, D>::pointer hand_over(std::unique_ptr<T, D>& owner) {
  return owner.release();
}

// ----- OpenSSL objects ------------------------------------------------------
struct ossl_free {
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(EVP_MD* p) const { EVP_MD_free(p); }
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
  void operator()(EVP_CIPHER* p) const { EVP_CIPHER_free(p); }
  void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
  void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
  void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
  void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
  void operator()(OSSL_ENCODER_CTX* p) const { OSSL_ENCODER_CTX_free(p); }
};
template <class T>
using ossl_ptr = std::unique_ptr<T, ossl_free>;

// ----- secrets --------------------------------------------------------------
// An allocator that zeroes every block it gives back, so that a container of
// key material leaves no copy behind when it grows or dies.
template <class T>
struct wiping_allocator {
  using value_type = T;
  wiping_allocator() = default;
  template <class U>
  wiping_allocator(const wiping_allocator<U>&) noexcept {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const wiping_allocator<U>&) const noexcept {
    return true;
  }
};

// Bytes of key material: a vector that is zeroed when it is freed or grows.
using secret_bytes = std::vector<uint8_t, wiping_allocator<uint8_t>>;

// Text that held key material (key strings, pass phrases, key-file lines).
// Short texts live inside the object, so the destructor wipes that too.
class secret_text : public std::basic_string<char, std::char_traits<char>, wiping_allocator<char>> {
 public:
  using base = std::basic_string<char, std::char_traits<char>, wiping_allocator<char>>;
  using base::base;
  secret_text(const std::string& s) : base(s.data(), s.size()) {}
  ~secret_text() { OPENSSL_cleanse(data(), capacity()); }
  std::string_view view() const { return std::string_view(data(), size()); }
};

}  // namespace velmar
