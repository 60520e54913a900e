// File matching rule form: every button posts the form 'rule_form' with the step it asks for in
// the hidden field 'submit_mode' (save the rule, or open one of the choosers or the nested rules),
// and the category chooser's plug-in selector.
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

// Another kind in 'rule_type': the old value rarely fits it, so the value is emptied and the
// operator goes back to Equals (every kind takes it); the button of the new kind's chooser shows.
function ruleTypeChanged() {
  const type = document.getElementById('rule_type');
  if (type === null) return;
  const operator = document.getElementById('rule_operator');
  if (operator !== null && [...operator.options].some((o) => o.value === '0')) operator.value = '0';
  const value = document.getElementById('rule_value');
  if (value !== null) value.value = '';
  for (const row of document.querySelectorAll('tr.rule_chooser')) {
    row.style.display = row.getAttribute('data-rule-type') === type.value ? '' : 'none';
  }
}

// Category chooser: another classification plug-in fills the categories with its own, asked
// from plugin_get_categories. A failed answer leaves the list as it was.
async function pluginChanged() {
  const plugin = document.getElementById('plugin');
  const category = document.getElementById('category');
  if (plugin === null || category === null) return;
  try {
    const answer = await fetch('plugin_get_categories?plugin=' + encodeURIComponent(plugin.value));
    if (!answer.ok) return;
    const xml = new DOMParser().parseFromString(await answer.text(), 'text/xml');
    const options = [];
    for (const node of xml.getElementsByTagName('category')) {
      const option = document.createElement('option');
      option.value = node.getAttribute('name');
      option.textContent = option.value;
      options.push(option);
    }
    category.replaceChildren(...options);
  } catch (error) {
    // The server may be restarting: the user can choose again.
  }
}
