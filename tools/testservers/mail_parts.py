#!/usr/bin/env python3
"""Reads a mail as the SMTP sink stored it (the first argument) with Python's email package and
writes each of its leaf parts: a line "type<TAB>charset<TAB>file name<TAB>length" ("-" for a
missing charset or name), then the part's content and a line end. A text part is decoded with
the charset it declares, strictly (a part its charset cannot decode ends the script with 2) and
written as UTF-8; any other part is written as its decoded bytes."""
import email
import email.policy
import sys

with open(sys.argv[1], "rb") as f:
    message = email.message_from_binary_file(f, policy=email.policy.default)
out = sys.stdout.buffer
for part in message.walk():
    if part.is_multipart():
        continue
    data = part.get_payload(decode=True) or b""
    charset = part.get_content_charset()
    if part.get_content_maintype() == "text":
        try:
            data = data.decode(charset or "us-ascii").encode("utf-8")
        except (LookupError, UnicodeDecodeError) as e:
            sys.stderr.write(f"cannot decode a {part.get_content_type()} part: {e}\n")
            sys.exit(2)
    name = part.get_filename()
    out.write(f"{part.get_content_type()}\t{charset or '-'}\t{name or '-'}\t{len(data)}\n".encode("utf-8"))
    out.write(data + b"\n")
