#!/usr/bin/env python3
# Reference TEA (32 rounds, delta 0x9E3779B9) used to make the vectors of test_macro_cipher.cpp.
# Blocks are two little-endian 32-bit words; the key is 16 bytes read as four little-endian words.
import struct

M = 0xFFFFFFFF


def encipher(v0, v1, k):
    s = 0
    for _ in range(32):
        s = (s + 0x9E3779B9) & M
        v0 = (v0 + ((((v1 << 4) & M) + k[0]) ^ (v1 + s) ^ ((v1 >> 5) + k[1]))) & M
        v1 = (v1 + ((((v0 << 4) & M) + k[2]) ^ (v0 + s) ^ ((v0 >> 5) + k[3]))) & M
    return v0, v1


def encrypt(data, key_hex):
    k = struct.unpack("<4I", bytes.fromhex(key_hex))
    out = b""
    for i in range(0, len(data), 8):
        out += struct.pack("<2I", *encipher(*struct.unpack("<2I", data[i:i + 8]), k))
    return out


if __name__ == "__main__":
    key = "9b7e5ac18d3f6e29a4c7b15e8f2d6a93"
    print(encrypt(bytes(range(16)), key).hex())
    print(encrypt(bytes((i * 7 + 3) % 256 for i in range(128)), key).hex())
