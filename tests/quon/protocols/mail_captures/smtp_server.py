#!/usr/bin/python3
"""The SMTP server of the mail captures: aiosmtpd on ADDRESS:25, greeting
as HOST, offering AUTH PLAIN and LOGIN in clear text (one user, USER with
PASSWORD) and STARTTLS with CERT and KEY; messages are accepted and
dropped. Runs until SIGTERM.

    smtp_server.py ADDRESS HOST USER PASSWORD CERT KEY
"""

import signal
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Sink:
    async def handle_DATA(self, server, session, envelope):
        return "250 OK"


def main():
    address, host, user, password, cert, key = sys.argv[1:7]

    def authenticator(server, session, envelope, mechanism, auth_data):
        good = (isinstance(auth_data, LoginPassword) and auth_data.login == user.encode()
                and auth_data.password == password.encode())
        return AuthResult(success=good)

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    controller = Controller(Sink(), hostname=address, port=25, server_hostname=host,
                            authenticator=authenticator, auth_require_tls=False,
                            tls_context=context)
    controller.start()
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    controller.stop()


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    main()
