/*
 * The crypto facade: the few functions of the libgcrypt programming interface
 * that QUIC Initial decryption needs, under that interface's names and
 * numbers, and HKDF on top of them.
 *
 * AES-128 (one ECB block, GCM decryption) is done by mbed TLS, HMAC-SHA256 by
 * the library's own SHA-256. Only the combinations below are accepted;
 * anything else is refused with an error code. zolt_remote exports the
 * twenty-one gcry and gpg names at a private symbol version, so shared
 * libraries that link the real libgcrypt keep binding to theirs.
 *
 * Never include the real gcrypt.h together with this header (or anywhere in
 * the library): the names are the same, the numbers partly are not.
 */
#ifndef QUON_CRYPTO_FACADE_H
#define QUON_CRYPTO_FACADE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Signed: the facade passes mbed TLS's negative codes on unchanged. */
typedef int gcry_error_t;
typedef int gpg_error_t;

typedef struct quon_gcry_md quon_gcry_md;
typedef struct quon_gcry_cipher quon_gcry_cipher;
typedef quon_gcry_md *gcry_md_hd_t;
typedef quon_gcry_cipher *gcry_cipher_hd_t;

/* The only algorithm, flag and modes accepted. */
#define GCRY_MD_SHA256 8
#define GCRY_MD_FLAG_HMAC 2
#define GCRY_CIPHER_AES128 7
#define GCRY_CIPHER_MODE_ECB 1
#define GCRY_CIPHER_MODE_GCM 8

/* gcry_control commands: "is initialisation finished?" (with argument 0)
 * and "initialisation is finished". Neither has an effect. */
#define QUON_GCRYCTL_INITIALIZATION_FINISHED_P 1
#define QUON_GCRYCTL_INITIALIZATION_FINISHED 2

#define QUON_GCRY_VERSION "1.8.6internal"

#define QUON_GCRY_SHA256_LENGTH 32
#define QUON_GCRY_AES128_KEY_LENGTH 16
#define QUON_GCRY_GCM_IV_LENGTH 12
#define QUON_GCRY_GCM_TAG_LENGTH 16
#define QUON_GCRY_MD_MAX_DATA 256  /* message bytes per digest handle */
#define QUON_GCRY_MAX_AAD 256      /* additional-data bytes per GCM handle */

/* The facade's own error codes. */
#define QUON_GCRY_ERR_MD_ALLOC 20720          /* "MD:Alloc failed" */
#define QUON_GCRY_ERR_MD_NOT_SUPPORTED 20721  /* "MD:Not supported" */
#define QUON_GCRY_ERR_MD_KEY_SET 20722        /* "MD:Key already set" */
#define QUON_GCRY_ERR_MD_DATA_TOO_LONG 20723  /* "MD:Data is too long" */
#define QUON_GCRY_ERR_WRONG_KEY_IV 20724      /* "CIPHER:Wrong key/iv" */
#define QUON_GCRY_ERR_GCM_ALLOC 20725         /* "GCM:Alloc failed" */
#define QUON_GCRY_ERR_GCM_NOT_SUPPORTED 20726 /* "GCM:Not supported" */
#define QUON_GCRY_ERR_GCM_NOT_READY 20727     /* "GCM:No key/siv/auth" */
#define QUON_GCRY_ERR_AES_NO_KEY 20728        /* "AES:No key" */
#define QUON_GCRY_ERR_NOT_SUPPORTED 20729     /* "Not supported" */
/* mbed TLS's codes the facade returns itself. */
#define QUON_GCRY_ERR_CIPHER_UNAVAILABLE (-0x6080) /* "CIPHER:Feature unavailable" */
#define QUON_GCRY_ERR_CIPHER_ALLOC (-0x6180)       /* "CIPHER:Alloc failed" */
#define QUON_GCRY_ERR_AES_INPUT_LENGTH (-34)       /* "AES:Invalid input length" */
#define QUON_GCRY_ERR_GCM_AUTH_FAILED (-18)        /* "GCM:Auth failed" */
#define QUON_GCRY_ERR_GCM_BAD_INPUT (-20)          /* "GCM:Bad input" */

/* 0 for QUON_GCRYCTL_INITIALIZATION_FINISHED (any argument) and for
 * QUON_GCRYCTL_INITIALIZATION_FINISHED_P with an int argument 0; 20729 for
 * anything else. */
gcry_error_t gcry_control(int command, ...);
/* Always QUON_GCRY_VERSION; the required version is not looked at. */
const char *gcry_check_version(const char *required);

/* HMAC-SHA256 handles. Each holds a key of at most 64 bytes (a longer one is
 * hashed first) and up to 256 message bytes; a read computes the HMAC of all
 * the bytes written so far. A NULL handle is refused with 20721. */
gcry_error_t gcry_md_open(gcry_md_hd_t *handle, int algorithm, unsigned int flags);
void gcry_md_close(gcry_md_hd_t handle);
/* Clears the key and the data. */
gcry_error_t gcry_md_reset(gcry_md_hd_t handle);
gcry_error_t gcry_md_setkey(gcry_md_hd_t handle, const void *key, size_t length);
gcry_error_t gcry_md_write(gcry_md_hd_t handle, const void *data, size_t length);
/* 32 bytes inside the handle, valid until its next read, reset or close. */
unsigned char *gcry_md_read(gcry_md_hd_t handle, int algorithm);
int gcry_md_get_algo(gcry_md_hd_t handle);
unsigned int gcry_md_get_algo_dlen(int algorithm);

/* AES-128 handles: ECB encrypts one block once, GCM decrypts once and
 * computes the tag, which gcry_cipher_checktag compares. Setting anything
 * twice, operating twice or with wrong lengths is refused and leaves the
 * handle as it was. A NULL input to encrypt or decrypt means in place. */
gcry_error_t gcry_cipher_open(gcry_cipher_hd_t *handle, int algorithm, int mode,
                              unsigned int flags);
void gcry_cipher_close(gcry_cipher_hd_t handle);
gcry_error_t gcry_cipher_ctl(gcry_cipher_hd_t handle, int command, void *buffer, size_t length);
gcry_error_t gcry_cipher_setkey(gcry_cipher_hd_t handle, const void *key, size_t length);
gcry_error_t gcry_cipher_setiv(gcry_cipher_hd_t handle, const void *iv, size_t length);
gcry_error_t gcry_cipher_authenticate(gcry_cipher_hd_t handle, const void *data, size_t length);
gcry_error_t gcry_cipher_encrypt(gcry_cipher_hd_t handle, void *output, size_t output_length,
                                 const void *input, size_t input_length);
gcry_error_t gcry_cipher_decrypt(gcry_cipher_hd_t handle, void *output, size_t output_length,
                                 const void *input, size_t input_length);
gcry_error_t gcry_cipher_checktag(gcry_cipher_hd_t handle, const void *tag, size_t length);
size_t gcry_cipher_get_algo_keylen(int algorithm);

/* The code's text, cut to size - 1 characters and NUL-terminated; size 0
 * writes nothing. Returns 0. */
int gpg_strerror_r(gpg_error_t code, char *buffer, size_t size);

/* HKDF (RFC 5869) over the facade's HMAC, so SHA-256 only. Extract writes
 * gcry_md_get_algo_dlen(algorithm) bytes; both return 0 or the failing HMAC
 * step's code, expand also -3 for an output length of 0 or over 255 hash
 * lengths, or a hash without length. The info of expand may hold at most
 * 256 - 32 - 1 bytes (the HMAC's message limit). */
int quon_hkdf_extract(int algorithm, const uint8_t *salt, size_t salt_length,
                      const uint8_t *input_key, size_t input_key_length, uint8_t *output);
int quon_hkdf_expand(int algorithm, const uint8_t *prk, size_t prk_length, const uint8_t *info,
                     size_t info_length, uint8_t *output, size_t output_length);
/* TLS 1.3 HKDF-Expand-Label (RFC 8446) with an empty context: 1 on success,
 * 0 on failure (empty label, label over 249 characters, no memory, or a
 * failed expansion). */
int quon_hkdf_expand_tls13_label(int algorithm, const uint8_t *secret, size_t secret_length,
                                 const char *label, uint8_t *output, size_t output_length);

#ifdef __cplusplus
}
#endif

#endif
