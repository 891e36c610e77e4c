"""Ed25519 signatures (RFC 8032) of the packages the stand-in portal serves.

Python's standard library has SHA-512 but no Ed25519, and the portal needs nothing but the
standard library, so the curve arithmetic is done here with plain integers. Only signing is
needed; the programs check the signatures with libsodium. The secret key file is the one of
sign-package (tools/sign-package): base64 of libsodium's 64-byte secret key (the 32-byte seed
followed by the public key), "#" lines being comments.
"""

import base64
import hashlib

P = 2**255 - 19  # the field
L = 2**252 + 27742317777372353535851937790883648493  # the order of the base point
D = -121665 * pow(121666, P - 2, P) % P  # the curve constant d
SQRT_MINUS_ONE = pow(2, (P - 1) // 4, P)
CHUNK = 1 << 20


def _recover_x(y, sign):
    """The x of the curve point with this y and x's lowest bit `sign`."""
    u = (y * y - 1) * pow(D * y * y + 1, P - 2, P) % P
    x = pow(u, (P + 3) // 8, P)
    if (x * x - u) % P != 0:
        x = x * SQRT_MINUS_ONE % P
    if x % 2 != sign:
        x = P - x
    return x


# Points in extended coordinates (X, Y, Z, T) with x = X/Z, y = Y/Z, x*y = T/Z.
_BASE_Y = 4 * pow(5, P - 2, P) % P
_BASE_X = _recover_x(_BASE_Y, 0)
BASE = (_BASE_X, _BASE_Y, 1, _BASE_X * _BASE_Y % P)
IDENTITY = (0, 1, 1, 0)


def _add(a, b):
    x1, y1, z1, t1 = a
    x2, y2, z2, t2 = b
    e1 = (y1 - x1) * (y2 - x2) % P
    e2 = (y1 + x1) * (y2 + x2) % P
    c = 2 * D * t1 * t2 % P
    dd = 2 * z1 * z2 % P
    e, f, g, h = e2 - e1, dd - c, dd + c, e2 + e1
    return (e * f % P, g * h % P, f * g % P, e * h % P)


def _multiply(scalar, point):
    result = IDENTITY
    while scalar:
        if scalar & 1:
            result = _add(result, point)
        point = _add(point, point)
        scalar >>= 1
    return result


def _encode(point):
    x, y, z, _ = point
    inverse = pow(z, P - 2, P)
    x, y = x * inverse % P, y * inverse % P
    return (y | (x & 1) << 255).to_bytes(32, "little")


def _digest(parts, file_path):
    """SHA-512 of the byte strings `parts` followed by the whole file, as an integer mod L."""
    h = hashlib.sha512()
    for part in parts:
        h.update(part)
    with open(file_path, "rb") as f:
        while True:
            block = f.read(CHUNK)
            if not block:
                break
            h.update(block)
    return int.from_bytes(h.digest(), "little") % L


class SigningKey:
    """An Ed25519 key made from its 32-byte seed."""

    def __init__(self, seed):
        if len(seed) != 32:
            raise ValueError("an Ed25519 seed has 32 bytes")
        h = hashlib.sha512(seed).digest()
        scalar = bytearray(h[:32])
        scalar[0] &= 248
        scalar[31] &= 127
        scalar[31] |= 64
        self._scalar = int.from_bytes(scalar, "little")
        self._prefix = h[32:]
        self.public_key = _encode(_multiply(self._scalar, BASE))

    @classmethod
    def from_key_file(cls, path):
        """The key of a sign-package secret key file; its public half must match the seed."""
        with open(path, "r", encoding="ascii") as f:
            lines = [line.strip() for line in f if line.strip() and not line.startswith("#")]
        if len(lines) != 1:
            raise ValueError(f"{path}: expected one line of base64")
        raw = base64.b64decode(lines[0], validate=True)
        if len(raw) != 64:
            raise ValueError(f"{path}: a secret key has 64 bytes")
        key = cls(raw[:32])
        if key.public_key != raw[32:]:
            raise ValueError(f"{path}: the public half does not belong to the seed")
        return key

    def sign_file(self, file_path):
        """The 64-byte signature of the file's bytes (read twice, in chunks)."""
        r = _digest([self._prefix], file_path)
        encoded_r = _encode(_multiply(r, BASE))
        k = _digest([encoded_r, self.public_key], file_path)
        s = (r + k * self._scalar) % L
        return encoded_r + s.to_bytes(32, "little")
