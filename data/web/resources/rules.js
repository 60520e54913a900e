// File matching rule form: every button posts the form 'rule_form' with the step it asks for in
// the hidden field 'submit_mode' (save the rule, or open one of the choosers or the nested rules).
'use strict';

function submitRule(mode) {
  const form = document.forms['rule_form'];
  if (form === undefined) return;
  const submitMode = document.getElementById('submit_mode');
  if (submitMode !== null) submitMode.value = mode;
  form.submit();
}

function saveRule() { submitRule('SAVE'); }
function selectCategory() { submitRule('SELECT-CATEGORY'); }
function selectAttributes() { submitRule('SELECT-ATTRIBUTES'); }
function selectExifTag() { submitRule('SELECT-EXIF'); }
function selectNestedRules() { submitRule('SELECT-NESTED-RULES'); }
