// Everything of the crypto filters qm_crypt in one include.
#pragma once

#include "utils/crypto/aes.h"
#include "utils/crypto/algorithm.h"
#include "utils/crypto/base64.h"
#include "utils/crypto/digest.h"
#include "utils/crypto/hex_string.h"
#include "utils/crypto/qm_crypt_exception.h"
#include "utils/crypto/rand_data.h"
#include "utils/crypto/zlib_filter.h"
