// zul_common_access: what the stand-in's common library does for access
// checks that ask an operator for a one-time password (the engineering
// certificate database's lock), beside the members declared in
// zul_common.h:
//
// - ZUL_COMMON_SECURITY::gen_password makes `length` characters drawn
//   uniformly from OpenSSL's random bytes over the chosen alphabets
//   (upper-case letters, lower-case letters, digits; the look-alikes I, O,
//   l, 0 and 1 left out). The seed text and the number are accepted for the
//   suite's signature and not used: a password must not follow from them.
//   Empty when no alphabet is chosen, the length is 0 or no random bytes came.
// - ZUL_COMMON::send_auto_email_file sends no mail. When the installation's
//   velmar.ini names a file as VELMAR_MAIL_OUTBOX (a relative path is taken
//   from the installation root; neither a host value nor the environment
//   counts, since the outbox stands in for the mail system), the mail is
//   appended to it (created with mode 0600, and set to 0600 when it was
//   wider) and kept
//   nowhere else: "From: velmar", "Groups: " with the address groups'
//   numbers, "To: " with each user name of its sixth argument (followed by
//   "@" and VELMAR_MAIL_DOMAIN when the installation's velmar.ini sets it,
//   which is read from there only, like the outbox), "Subject: ", a blank line,
//   the body, and a line "." ending the mail; false when the outbox cannot
//   be written (a missing folder, a folder, a symbolic link, which is never
//   followed, or anything but a regular file), with a line that names the
//   outbox and says why. Without an outbox the notification is recorded in memory
//   (ZUL_COMMON::get_notifications), as before.
// - ZUL_COMMON::get_nano_time reads the clock set below, when one is set.
#pragma once

#include <cstdint>
#include <functional>

#include "zul_common.h"

// The address groups of the access mails (their members belong to the mail service).
inline constexpr ZUL_COMMON_INI_EMAIL_ADDR_ENUM ZUL_COMMON_INI_EMAIL_ADDR_ENUM_SECURITY_OFFICERS =
    static_cast<ZUL_COMMON_INI_EMAIL_ADDR_ENUM>(3);  // copied on access mails
inline constexpr ZUL_COMMON_INI_EMAIL_ADDR_ENUM ZUL_COMMON_INI_EMAIL_ADDR_ENUM_REPLY_TO =
    static_cast<ZUL_COMMON_INI_EMAIL_ADDR_ENUM>(7);  // where replies go
inline constexpr ZUL_COMMON_INI_EMAIL_ADDR_ENUM ZUL_COMMON_INI_EMAIL_ADDR_ENUM_SENDER =
    static_cast<ZUL_COMMON_INI_EMAIL_ADDR_ENUM>(8);  // the automatic sender

// Replaces the clock of ZUL_COMMON::get_nano_time (tests); an empty function
// restores the monotonic clock.
void zul_common_set_nano_clock(std::function<uint64_t()> clock);
