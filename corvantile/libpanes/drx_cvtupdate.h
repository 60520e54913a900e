// The update-check entry of the GUI programs: given the descriptor of a finished update check,
// it offers the release to the user in the platform's update dialog when the check found one.
#pragma once

class QWidget;
class DRX_CorvantileInterface;
class KRL_Config;
class KRL_ConfigUser;
class KRL_Update;

// For the operation codes 3 to 5 (a newer release) the result of KRL_CheckProductUpdate, which
// shows the update dialog; for any other code 1 without showing anything. The interface may
// be null and is not used.
int DRX_CvtCheckProductUpdate(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, KRL_Update* update,
                              DRX_CorvantileInterface* client);
