// Fuzz target: valid signature chains, assembled and signed here, must read
// back with the summary their parts make. The input chooses the chain:
// byte 0 bit 0 multi-root, bits 1-2 the final entry (none, block 0, the
// cancelable one), bit 3 also reads it as a ".zky" file; byte 1 the curves;
// byte 2 the number of root records (multi-root) and of signed keys; byte 3
// the root selection and the root hash select; then a permission and a
// cancel ID (u32 each) per signed key and per root record. Keys come from a
// pool generated once per process (none is stored anywhere).
#include <openssl/obj_mac.h>

#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "signing_test_keys.h"
#include "velmar/signing/velmar_bitstream_signing.h"

using namespace signing_test;

namespace {

constexpr int kPoolSize = 5;

// Keys of a curve index (0 P-256, 1 secp384r1, 2 SM2, 3 brainpoolP256r1, 4 brainpoolP384r1).
const test_key& pool_key(size_t curve, size_t index) {
  static std::vector<std::vector<std::unique_ptr<test_key>>> pool(curves().size());
  auto& keys = pool[curve];
  while (keys.size() <= index) keys.push_back(std::make_unique<test_key>(curves()[curve].nid));
  return *keys[index];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  const uint8_t flags = in.byte();
  const uint8_t curve_choice = in.byte();
  const uint8_t counts = in.byte();
  const uint8_t selection_choice = in.byte();
  const bool multi_root = (flags & 1) != 0;
  const uint32_t final_kind = ((flags >> 1) & 3) % 3;
  const bool as_file = (flags & 8) != 0 && final_kind == 0;

  // The chain's curve: the single-root format knows only the first two.
  const size_t curve_index = multi_root ? curve_choice % 5 : curve_choice % 2;
  const size_t roots = multi_root ? 1 + counts % 4 : 1;
  const size_t signed_keys = (counts >> 4) % 4;
  const size_t selected = multi_root ? (selection_choice % roots) : 0;
  const uint32_t hash_select = (selection_choice >> 4) % 6;

  // Root records: the selected one on the chain's curve, the others on any curve.
  std::vector<const test_key*> root_keys;
  std::vector<uint32_t> root_cancel_ids;
  for (size_t i = 0; i < roots; ++i) {
    const size_t root_curve = i == selected ? curve_index : (curve_choice >> 3) % 5;
    root_keys.push_back(&pool_key(root_curve, i));
    root_cancel_ids.push_back(in.u32());
  }
  bytes chain;
  if (multi_root) {
    uint32_t address = 0;
    for (size_t i = 0; i < selected; ++i) address += 24 + 2 * root_keys[i]->info().size;
    chain = multi_root_entry(root_keys, address, root_cancel_ids);
    put_dword(&chain[20], hash_select);
  } else {
    chain = single_root_entry(*root_keys[0], hash_select);
  }
  const test_key* signer = root_keys[selected];
  uint32_t permission = 0xFFFFFFFF;
  std::vector<uint32_t> cancel_ids;
  if (multi_root) {
    cancel_ids = root_cancel_ids;
  } else {
    cancel_ids = {0xFFFFFFFF};
  }
  for (size_t i = 0; i < signed_keys; ++i) {
    const test_key& key = pool_key(curve_index, kPoolSize - 1 - i);
    const uint32_t key_permission = in.u32();
    const uint32_t cancel_id = in.u32();
    chain = concat({chain, public_key_entry(key, *signer, multi_root, key_permission, cancel_id)});
    permission &= key_permission;
    cancel_ids.push_back(cancel_id);
    signer = &key;
  }
  bytes block0(4096);
  for (size_t i = 0; i < block0.size(); ++i) block0[i] = static_cast<uint8_t>(i * 13 + flags);
  if (final_kind == 1) chain = concat({chain, block0_entry(*signer, block0, multi_root)});
  if (final_kind == 2) chain = concat({chain, cancelable_block0_entry(*signer, block0, multi_root)});

  std::string expected_cancel_text;
  for (uint32_t id : cancel_ids) {
    if (id == 0xFFFFFFFF) continue;
    expected_cancel_text += (expected_cancel_text.empty() ? "" : ", ") + std::to_string(static_cast<int32_t>(id));
  }
  bytes root_digest;
  if (multi_root) {
    root_digest = digest(bytes(chain.begin() + 32, chain.begin() + 24 + get_dword(&chain[8])), 48);
  } else {
    root_digest = digest(root_keys[0]->xy(), curve_index == 0 ? 32 : 48);
  }
  const signing_test::curve& chain_curve = curves()[curve_index];

  auto check = [&](const VELMAR_SIGNATURE_CHAIN& read) {
    const VELMAR_SIGNATURE_CHAIN_INFO& info = *read.get_info();
    FUZZ_CHECK(info.entries == 1 + signed_keys + (final_kind != 0 ? 1 : 0));
    FUZZ_CHECK(info.multi_root == multi_root);
    FUZZ_CHECK(info.nid == chain_curve.nid);
    FUZZ_CHECK(info.curve_size == chain_curve.size);
    FUZZ_CHECK(info.curve_magic_num == chain_curve.magic);
    FUZZ_CHECK(info.permission == permission);
    FUZZ_CHECK(info.cancel_ids == cancel_ids);
    FUZZ_CHECK(info.cancel_id_string == expected_cancel_text);
    FUZZ_CHECK(info.public_key_hash == fuse_text(root_digest));
    FUZZ_CHECK(info.root_hash_select_or_reserved == hash_select);
    FUZZ_CHECK(read.check_zky() == (final_kind != 0));
    if (multi_root) {
      FUZZ_CHECK(info.multiroot_addresses.size() == roots);
      FUZZ_CHECK(info.public_key_selection == info.multiroot_addresses[selected]);
    }
  };

  velmar_fuzz::run([&] {
    velmar_fuzz::require([&] {
      VELMAR_SIGNATURE_CHAIN read(chain.data(), static_cast<uint32_t>(chain.size()), block0.data(), false, -1);
      check(read);
      if (final_kind != 0) {
        const uint32_t entries = static_cast<uint32_t>(2 + signed_keys);
        for (int32_t wanted : {-1, static_cast<int32_t>(entries)}) {
          FUZZ_CHECK(VELMAR_SIGNATURE_CHAIN::get_chain_size(chain.data(), static_cast<uint32_t>(chain.size()), wanted) ==
                     chain.size());
        }
      }
      if (as_file) {
        const std::string path =
            velmar_fuzz::write_scratch("chain.zky", std::string(chain.begin(), chain.end()));
        VELMAR_SIGNATURE_CHAIN file(path, false, 0);
        FUZZ_CHECK(file.is_valid());
        check(file);
      }
    });
  });
  return 0;
}
