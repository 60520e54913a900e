// Whether a request failed because the connection to the server is down, as against a
// refusal of the server: the dialogs that save to a server keep the user's edits then, since
// the same request can succeed once the connection is back. Not a connection's owner: it
// only reads the interface.
#pragma once

class DRX_CorvantileInterface;

// 1 when requests on `client` cannot reach the server: no interface, a connection closed by
// either end, or a last request whose send or wait failed (its reply time-out included).
// 0 while the connection stands, also right after the server refused a request.
int DRX_IsConnectionDown(DRX_CorvantileInterface* client);
