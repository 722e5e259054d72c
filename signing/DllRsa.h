// Entry points of the signing library "RSA/DLL_RSA.dll".
//
// The production tool never links against this library: it loads it at run
// time by name (see images/SigningLibrary.h) so that a station can swap the
// library and its keys without rebuilding the tool. These declarations fix
// the calling convention both sides agree on.
//
// Conventions:
// - key bytes are an RSA-2048 private key in PEM form (the whole file);
// - the CSS header of an image is its first 0x400 bytes; signing puts an RSA
//   PKCS#1 v1.5 signature over SHA-256 of bytes 0x200..0x3FF into bytes
//   0x100..0x1FF and SHA-256 of the DER public key into bytes 0x80..0x9F;
// - a challenge is the drive's 512-byte lock record; its signature (256
//   bytes, made the same way over the whole record) is placed right behind it,
//   so the buffer must hold 512 + 256 bytes;
// - KVR_AES_EncryptISP / KVR_AES_DecryptISP are AES-256-CBC without padding
//   over exactly the buffer they are given, one chain from the IV on; the
//   length must be a whole number of 16-byte blocks. Which part of a file is
//   enciphered is the caller's business: a fully encrypted firmware file
//   keeps its boot ISP in clear and enciphers only the ISP behind it, and the
//   tool hands just that part to the library.
// Every function returns 0 on success and a negative value on failure; the
// buffers are left unchanged on failure.
#pragma once

#if defined(__GNUC__)
#define KVR_EXPORT __attribute__((visibility("default")))
#else
#define KVR_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

KVR_EXPORT int KVR_RSA_SignCSSHeaderHashNVMe(unsigned char* image, const unsigned char* key, int keyLen);
KVR_EXPORT int KVR_RSA_SignChallenge(unsigned char* challenge, int challengeLen, const unsigned char* key,
                                     int keyLen);
KVR_EXPORT int KVR_AES_DecryptISP(unsigned char* image, int imageLen, const unsigned char* key32,
                                  const unsigned char* iv16);
KVR_EXPORT int KVR_AES_EncryptISP(unsigned char* image, int imageLen, const unsigned char* key32,
                                  const unsigned char* iv16);

#ifdef __cplusplus
}
#endif

// Layout constants shared by the library, the loader and the tests.
#define KVR_CSS_HEADER_SIZE 0x400
#define KVR_CSS_PUBKEY_HASH_OFFSET 0x80
#define KVR_CSS_SIGNATURE_OFFSET 0x100
#define KVR_CSS_SIGNATURE_SIZE 0x100
#define KVR_CSS_SIGNED_OFFSET 0x200
#define KVR_CSS_SIGNED_SIZE 0x200
#define KVR_CHALLENGE_SIZE 512
