/*
 * Creates the music dialog through the shared hosted-page template, returned as IMusicPage.
 */
#include "pages/music/music_pages.h"

std::unique_ptr<IMusicPage> make_music_page(CWnd* host, ST_DEV* record) {
    return make_hosted_page<CMusicDlg, IMusicPage>(host, record, host);
}
