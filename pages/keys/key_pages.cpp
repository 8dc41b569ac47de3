/*
 * Makes the keyboard key page for a host, ignoring the device record.
 */
#include "pages/keys/key_pages.h"

std::unique_ptr<IKeyPage> make_key_page(CWnd* host, ST_DEV*) { return make_hosted_page<CKeyDlg, IKeyPage>(host); }
