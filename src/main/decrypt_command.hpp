// The decrypt-office command: reads the password from standard input, decrypts a
// password-protected Office file with the Office decryptor, checks that the result is a
// workbook package and writes it to the output path, then prints {"written":true}.
#pragma once

#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/secret_bytes.hpp"

namespace vemora {

inline constexpr const char* kPasswordMessage =
    "password is incorrect or the encryption method is unsupported";

// The text the user sees for a failure text of the decryption: the password message when
// the text mentions a password or a key in any letter case, else the text itself.
std::string decrypt_error_message(std::string_view failure);

// All of `fd` until it ends, as UTF-8, with every line feed and carriage return at its end
// removed. Failures are "password input failed: {}".
Result<SecretBytes> read_password(int fd);

// Runs the command; on success the package has been written and the document printed.
Status run_decrypt_command(const std::string& source_path, const std::string& output_path);

}  // namespace vemora
