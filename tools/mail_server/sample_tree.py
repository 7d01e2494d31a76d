#!/usr/bin/env python3
"""Writes a small sample mail server for demonstrations: a base directory with two domains
and accounts in every storage format the module knows (sliced, text and multi-mailbox,
maildir), mail with 8-bit bytes, and the lookup fixture of the administration port stand-in.

    sample_tree.py BASE_DIRECTORY FIXTURE_FILE
"""
import pathlib
import sys

base = pathlib.Path(sys.argv[1])
fixture = pathlib.Path(sys.argv[2])

MESSAGES = [
    ("Quarterly report", "Hi Alice,\nthe figures are attached.\n"),
    ("Caf\xe9 on Friday?", "Shall we meet at the caf\xe9 at 10:00? \u2013 Bob\n"),
    ("R\xe9sum\xe9 received", "Gr\xfc\xdfe aus M\xfcnchen!\n"),
]


def body(n, subject, text, sender="bob@example.com"):
    return (f"From: {sender}\nTo: someone@example.com\nSubject: {subject}\nMessage-ID: <{n}@example.com>\n"
            f"\n{text}").encode("utf-8")


def sliced(directory):
    """INBOX.mslc: data files whose messages start with three 0x01 bytes and the keys."""
    directory.mkdir(parents=True)
    data = b""
    for i, (subject, text) in enumerate(MESSAGES):
        data += f"\x01\x01\x01 {i + 1} {46 + i:010d} 2022101910{i:02d}00 RS\n".encode() + body(i, subject, text)
    (directory / "data1").write_bytes(data)


def text_mailbox(path):
    """INBOX.mbox: messages separated by "From <return-path>(flags-UID) time stamp"."""
    data = b""
    for i, (subject, text) in enumerate(MESSAGES):
        data += f"From <bob@example.com>(R___-{100 + i}) Wed, 19 Oct 2022 10:0{i}:00 +0000\n".encode()
        data += body(i, subject, text) + b"\n"
    path.write_bytes(data)


def multi_mailbox(directory):
    """INBOX.mb4: an index line per message, the messages in data1.mb4 after two 0x01 bytes."""
    directory.mkdir(parents=True)
    index, data = "", b""
    for i, (subject, text) in enumerate(MESSAGES):
        number = 4676 + 1000 * i
        index += f"{i + 6} 1 0 4793 0 117 {number} 2022101910{i:02d}14\n"
        data += f"\x01\x01     {i + 6}        {number + 93}\n".encode() + body(i, subject, text)
    (directory / "index.mb4").write_text(index)
    (directory / "data1.mb4").write_bytes(data)


def maildir(directory):
    (directory / "cur").mkdir(parents=True)
    (directory / "cur" / "1666166400.1.host:2,S").write_bytes(body(0, *MESSAGES[0]))


ACCOUNTS = {
    "example.com": [("alice", sliced), ("bob", text_mailbox), ("carol", multi_mailbox)],
    "example.org": [("dave", maildir), ("erin", sliced)],
}

lines = []
for domain, accounts in ACCOUNTS.items():
    lines.append(f"domain {domain} Domains/{domain}")
    for name, make in accounts:
        account = base / "Domains" / domain / f"{name}.macnt"
        account.mkdir(parents=True)
        inbox = {sliced: "INBOX.mslc", text_mailbox: "INBOX.mbox", multi_mailbox: "INBOX.mb4", maildir: "INBOX.mdir"}[make]
        make(account / inbox)
        (account / "account.settings").write_text("{RealName = \"%s\";}\n" % name.title())
        lines.append(f"account {domain} {name} macnt {name}.macnt")
fixture.write_text("\n".join(lines) + "\n")
