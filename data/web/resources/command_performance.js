// Command performance form: the memory alignment and the large-file threshold matter only to
// the automatic copy mode (which copies large files unbuffered), so they are offered only there.
'use strict';

const AUTOMATIC_COPY_MODE = '0';
const AUTOMATIC_ONLY_FIELDS = ['buffer_alignment', 'lfc_threshold'];

function updatePerfControls() {
  const mode = document.getElementsByName('copy_mode')[0];
  if (mode === undefined) return;
  for (const name of AUTOMATIC_ONLY_FIELDS) {
    for (const field of document.getElementsByName(name)) field.disabled = mode.value !== AUTOMATIC_COPY_MODE;
  }
}
