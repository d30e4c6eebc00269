"""The SMTP side of the local mail servers: aiosmtpd with AUTH against a user
file, delivering each recipient's copy into that user's Maildir, which dovecot
serves over POP3.

    smtp_server.py --port N --users FILE --mail-root DIR [--cert C --key K]

The user file holds "address:password" lines. Mail is taken only after a
successful AUTH, only for known recipients, and, as a real submission server
does, only from the authenticated user: the envelope sender (MAIL FROM) and
the mail's From header must both be that user's address, or the server answers
5xx. Each delivered copy starts with a Return-Path line naming the envelope
sender, as the receiving server writes it. A test may make the server refuse
chosen receivers with chosen replies through a file "refusals" beside the mail
folder ("address reply" lines, e.g. "a@b.test 552 5.2.2 Mailbox full").
"""
import argparse
import asyncio
import email.parser
import email.policy
import email.utils
import os
import signal
import ssl
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def read_users(path):
    users = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if ":" in line:
                name, password = line.split(":", 1)
                users[name.lower()] = password
    return users


class Authenticator:
    def __init__(self, users):
        self.users = users

    def __call__(self, server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        login = auth_data.login.decode("utf-8", "replace").lower()
        password = auth_data.password.decode("utf-8", "replace")
        ok = self.users.get(login) == password
        # The session keeps the login: the sender checks compare with it.
        return AuthResult(success=ok, handled=False, auth_data=login if ok else None)


def from_header_addresses(data):
    """The addresses of the mail's From header(s)."""
    headers = email.parser.BytesHeaderParser(policy=email.policy.compat32).parsebytes(data)
    return [address for _, address in email.utils.getaddresses(headers.get_all("From", []))]


class MaildirHandler:
    def __init__(self, users, mail_root):
        self.users = users
        self.mail_root = mail_root
        self.counter = 0

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if not session.auth_data or address.lower() != session.auth_data:
            return "553 5.7.1 sender address is not the authenticated user's"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    def refusal(self, address):
        """The reply that a test chose for this receiver: "refusals" beside the
        mail folder holds "address reply" lines (read at each RCPT)."""
        path = os.path.join(os.path.dirname(self.mail_root), "refusals")
        try:
            with open(path, encoding="utf-8") as f:
                for line in f:
                    name, _, reply = line.strip().partition(" ")
                    if name.lower() == address.lower() and reply:
                        return reply
        except FileNotFoundError:
            pass
        return None

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        refusal = self.refusal(address)
        if refusal:
            return refusal
        if address.lower() not in self.users:
            return "550 5.1.1 no such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        data = envelope.original_content or envelope.content
        if isinstance(data, str):
            data = data.encode("utf-8")
        senders = from_header_addresses(data)
        if len(senders) != 1 or senders[0].lower() != session.auth_data:
            return "550 5.7.1 the From header is not the authenticated user's"
        data = b"Return-Path: <" + envelope.mail_from.encode("utf-8") + b">\r\n" + data
        for rcpt in envelope.rcpt_tos:
            maildir = os.path.join(self.mail_root, rcpt.lower(), "Maildir")
            for sub in ("tmp", "new", "cur"):
                os.makedirs(os.path.join(maildir, sub), exist_ok=True)
            # Names sort in delivery order: seconds, microseconds and a counter.
            # They are the mails' unique ids on POP3 (dovecot's %g), so they
            # stay short: no host name, which may be long.
            self.counter += 1
            now = time.time()
            name = "%d.M%06dP%dQ%08d.sim" % (int(now), int((now % 1) * 1e6), os.getpid(),
                                              self.counter)
            tmp = os.path.join(maildir, "tmp", name)
            with open(tmp, "wb") as f:
                f.write(data)
            os.rename(tmp, os.path.join(maildir, "new", name))
        return "250 Message accepted for delivery"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--users", required=True)
    parser.add_argument("--mail-root", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    users = read_users(args.users)
    tls = None
    if args.cert and args.key:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args.cert, args.key)
    controller = Controller(
        MaildirHandler(users, args.mail_root),
        hostname="127.0.0.1",
        port=args.port,
        authenticator=Authenticator(users),
        auth_required=True,
        auth_require_tls=False,
        tls_context=tls,
        require_starttls=False,
        data_size_limit=64 * 1024 * 1024,
    )
    controller.start()
    try:
        signal.sigwait({signal.SIGTERM, signal.SIGINT})
    finally:
        controller.stop()


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    main()
