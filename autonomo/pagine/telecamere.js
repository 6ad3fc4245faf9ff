// Telecamere: the host's camera table (add, rename, change address, remove) and, per camera,
// the recorder's settings. The recorder quietly drops schedule entries and trigger entities it
// cannot use, so everything is checked here first and each problem is shown beside its field.
import { api, avviso, conferma, el, errore_campo } from './comune.js';

const GIORNI = ['Lun', 'Mar', 'Mer', 'Gio', 'Ven', 'Sab', 'Dom'];
const GIORNI_LUNGHI = ['lunedì', 'martedì', 'mercoledì', 'giovedì', 'venerdì', 'sabato', 'domenica'];
const SCHEMI = /^(rtsp|rtsps|http|https):\/\//i;
const ORA = /^([01]\d|2[0-3]):[0-5]\d$/;
const NOMI_CODEC = { h264: 'H.264', hevc: 'H.265', mjpeg: 'MJPEG' };

let nodi = null;
let progressivo = 0;

function nuovo_id(prefisso) {
  progressivo += 1;
  return `${prefisso}-${progressivo}`;
}

// A labelled field: returns { blocco, input }.
function campo(etichetta, input) {
  input.id = input.id || nuovo_id('campo');
  return { blocco: el('div', { class: 'campo' }, el('label', { for: input.id }, etichetta), input), input };
}

// The optional lighter stream for live view; empty means the main address.
function campo_vivo(valore = '') {
  return campo('Flusso per la visione dal vivo (facoltativo, più leggero)', el('input', {
    type: 'text', name: 'url_vivo', value: valore, autocomplete: 'off', inputmode: 'url',
    placeholder: 'rtsp://utente:password@192.168.1.20:554/stream2',
  }));
}

// "Prova il collegamento" beside an address: what the camera sends there, or why it does not.
function prova_collegamento(input) {
  const bottone = el('button', { type: 'button', class: 'secondario' }, 'Prova il collegamento');
  const esito = el('div', { class: 'prova-collegamento', role: 'status' });
  input.parentElement.append(el('div', { class: 'azioni' }, bottone), esito);
  bottone.addEventListener('click', async () => {
    const url = input.value.trim();
    if (!errore_campo(input, SCHEMI.test(url) ? ''
      : "L'indirizzo deve cominciare con rtsp://, rtsps://, http:// o https://")) return;
    bottone.disabled = true;
    esito.replaceChildren(el('p', { class: 'tenue' }, 'Collegamento in corso, qualche secondo...'));
    const r = await api('POST', '/api/vivo/prova', { url });
    bottone.disabled = false;
    if (!r.ok) {
      esito.replaceChildren(el('p', { class: 'testo-errore' }, r.messaggio));
      return;
    }
    const d = r.dati;
    const fps = d.fps ? `, ${String(Math.round(d.fps * 10) / 10).replace('.', ',')} fotogrammi al secondo` : '';
    esito.replaceChildren(
      el('p', { class: 'avviso ok' }, `Collegamento riuscito: ${NOMI_CODEC[d.codec] || d.codec || 'codec sconosciuto'}, ` +
         `${d.larghezza}×${d.altezza}${fps}.`),
      d.codec === 'hevc' ? el('p', { class: 'tenue' }, 'Molti browser non riproducono H.265: dal vivo ' +
         "si vedrebbe un'immagine ogni pochi secondi. Un flusso H.264 per la visione dal vivo lo evita.") : null,
      d.immagine ? el('img', { src: d.immagine, alt: "Immagine ricevuta dall'indirizzo provato" }) : null);
  });
  return { bottone, esito };
}

function costruisci(sezione) {
  const nome = campo('Nome', el('input', { type: 'text', name: 'nome', autocomplete: 'off' }));
  const url = campo('Indirizzo del flusso', el('input', {
    type: 'text', name: 'url', placeholder: 'rtsp://utente:password@192.168.1.20:554/stream1',
    autocomplete: 'off', inputmode: 'url',
  }));
  const vivo = campo_vivo();
  const prova = prova_collegamento(url.input);
  const esito = el('div', { hidden: true });
  const modulo = el('form', { class: 'scheda', id: 'nuova-telecamera', novalidate: true },
    el('h3', {}, 'Aggiungi una telecamera'), nome.blocco, url.blocco, vivo.blocco, esito,
    el('button', { type: 'submit' }, 'Aggiungi'));
  modulo.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    if (!controlla_host(nome.input, url.input, vivo.input)) return;
    const r = await api('POST', '/api/telecamere', {
      nome: nome.input.value.trim(), url: url.input.value.trim(), url_vivo: vivo.input.value.trim(),
    });
    avviso(esito, r.ok ? '' : r.messaggio);
    if (r.ok) {
      modulo.reset();
      prova.esito.replaceChildren();
      await carica();
    }
  });
  nodi = {
    errore: el('div', { hidden: true }),
    elenco: el('div', { id: 'elenco-telecamere' }),
    entita: el('datalist', { id: 'entita-note' }),
  };
  sezione.append(nodi.errore, modulo, nodi.elenco, nodi.entita);
}

function controlla_host(nome, url, vivo) {
  const a = errore_campo(nome, nome.value.trim() ? '' : 'Scrivi un nome.');
  const b = errore_campo(url, SCHEMI.test(url.value.trim()) ? ''
    : "L'indirizzo deve cominciare con rtsp://, rtsps://, http:// o https://");
  const v = vivo.value.trim();
  const c = errore_campo(vivo, !v || SCHEMI.test(v) ? ''
    : "Lascialo vuoto o scrivi un indirizzo che comincia con rtsp://, rtsps://, http:// o https://");
  return a && b && c;
}

// One schedule row: day toggles, from, to.
function riga_orario(o, elenco) {
  const scelti = new Set((o.giorni && o.giorni.length ? o.giorni : [0, 1, 2, 3, 4, 5, 6]).map(Number));
  const giorni = GIORNI.map((g, i) => {
    const c = el('input', { type: 'checkbox', value: String(i), checked: scelti.has(i) });
    return el('label', { class: 'giorno', title: GIORNI_LUNGHI[i] }, c, g);
  });
  const da = el('input', { type: 'time', value: o.da || '', class: 'orario-da', step: '60' });
  const a = el('input', { type: 'time', value: o.a || '', class: 'orario-a', step: '60' });
  const nota = el('span', { class: 'tenue nota-notte' });
  const segna_notte = () => {
    nota.textContent = da.value && a.value && a.value < da.value ? 'prosegue dopo mezzanotte' : '';
  };
  da.addEventListener('input', segna_notte);
  a.addEventListener('input', segna_notte);
  segna_notte();
  const togli = el('button', { type: 'button', class: 'secondario piccolo' }, 'Togli');
  const riga = el('fieldset', { class: 'riga-orario' },
    el('legend', {}, 'Fascia'),
    el('div', { class: 'giorni' }, giorni),
    el('div', { class: 'ore' },
       el('span', { class: 'campo' }, el('label', {}, 'da ', da)),
       el('span', { class: 'campo' }, el('label', {}, 'a ', a)), nota, togli));
  togli.addEventListener('click', () => {
    riga.remove();
    elenco.dispatchEvent(new Event('cambiato'));
  });
  riga.leggi = () => ({
    da: da.value, a: a.value,
    giorni: giorni.map((l) => l.querySelector('input')).filter((c) => c.checked).map((c) => Number(c.value)),
  });
  riga.controlla = () => {
    let ok = errore_campo(da, ORA.test(da.value) ? '' : "Indica l'ora di inizio (HH:MM).");
    const msg_a = !ORA.test(a.value) ? "Indica l'ora di fine (HH:MM)."
      : (ok && a.value === da.value ? 'Inizio e fine coincidono: questa fascia non registrerebbe mai.' : '');
    ok = errore_campo(a, msg_a) && ok;
    const primo = giorni[0].querySelector('input');
    const nessuno = !giorni.some((l) => l.querySelector('input').checked);
    ok = errore_campo(primo.closest('.giorni'), nessuno ? 'Scegli almeno un giorno.' : '') && ok;
    return ok;
  };
  return riga;
}

function riga_entita(valore, elenco) {
  const input = el('input', { type: 'text', value: valore || '', list: 'entita-note', class: 'entita',
                              'aria-label': 'Entità che fa partire la registrazione' });
  const togli = el('button', { type: 'button', class: 'secondario piccolo' }, 'Togli');
  const riga = el('div', { class: 'riga-entita' }, el('span', { class: 'campo' }, input), togli);
  togli.addEventListener('click', () => {
    riga.remove();
    elenco.dispatchEvent(new Event('cambiato'));
  });
  return riga;
}

function scheda(c) {
  const id = `cam-${c.id}`;
  const esito_host = el('div', { hidden: true });
  const esito_reg = el('div', { hidden: true });
  const nome = campo('Nome', el('input', { type: 'text', value: c.nome, name: 'nome' }));
  const url = campo('Indirizzo del flusso', el('input', { type: 'text', value: c.url, name: 'url' }));
  const vivo = campo_vivo(c.url_vivo || '');
  vivo.blocco.classList.add('campo-vivo');
  const prova = prova_collegamento(url.input);
  const salva_host = el('button', { type: 'button' }, 'Salva nome e indirizzi');
  const rimuovi = el('button', { type: 'button', class: 'pericolo' }, 'Rimuovi');

  const attiva = el('input', { type: 'checkbox', checked: !!c.attiva, id: `${id}-attiva`, name: 'attiva' });
  const modo = campo('Quando registrare', el('select', { name: 'modo' },
    el('option', { value: 'sempre' }, 'Sempre'),
    el('option', { value: 'orari' }, 'A orari (fasce settimanali)'),
    el('option', { value: 'eventi' }, 'A eventi (entità attive)')));
  modo.input.value = c.modo;

  const orari = el('div', { class: 'elenco-orari' });
  for (const o of c.orari || []) orari.append(riga_orario(o, orari));
  const aggiungi_orario = el('button', { type: 'button', class: 'secondario' }, 'Aggiungi fascia');
  aggiungi_orario.addEventListener('click', () => {
    const r = riga_orario({ da: '08:00', a: '18:00' }, orari);
    orari.append(r);
    r.querySelector('.orario-da').focus();
  });
  const nota_orari = el('p', { class: 'testo-errore', hidden: true });
  const blocco_orari = el('fieldset', { class: 'gruppo' }, el('legend', {}, 'Fasce orarie'),
    el('p', { class: 'tenue' }, 'Se la fine è prima dell\'inizio la fascia prosegue dopo mezzanotte, fino al giorno dopo.'),
    orari, nota_orari, aggiungi_orario);

  const eventi = el('div', { class: 'elenco-entita' });
  for (const e of c.eventi || []) eventi.append(riga_entita(e, eventi));
  const aggiungi_evento = el('button', { type: 'button', class: 'secondario' }, 'Aggiungi entità');
  aggiungi_evento.addEventListener('click', () => {
    const r = riga_entita('', eventi);
    eventi.append(r);
    r.querySelector('input').focus();
  });
  const nota_eventi = el('p', { class: 'testo-errore', hidden: true });
  const post_roll = campo('Post-roll (secondi dopo l\'ultimo evento, 0–3600)',
    el('input', { type: 'number', min: '0', max: '3600', step: '1', value: String(c.post_roll), name: 'post_roll' }));
  const blocco_eventi = el('fieldset', { class: 'gruppo' }, el('legend', {}, 'Entità che fanno partire la registrazione'),
    eventi, nota_eventi, aggiungi_evento, post_roll.blocco);

  const mostra_modo = () => {
    blocco_orari.hidden = modo.input.value !== 'orari';
    blocco_eventi.hidden = modo.input.value !== 'eventi';
  };
  modo.input.addEventListener('change', mostra_modo);
  mostra_modo();

  const salva_reg = el('button', { type: 'submit' }, 'Salva impostazioni');
  const modulo = el('form', { class: 'impostazioni', novalidate: true },
    el('h4', {}, 'Registrazione'),
    el('div', { class: 'campo' }, el('label', { for: attiva.id, class: 'spunta' }, attiva, 'Registra questa telecamera')),
    modo.blocco, blocco_orari, blocco_eventi, esito_reg, salva_reg);

  const radice = el('article', { class: 'scheda telecamera', id, dataset: { id: String(c.id) } },
    el('h3', {}, c.nome),
    el('div', { class: 'modulo-host' }, nome.blocco, url.blocco, vivo.blocco, esito_host,
       el('div', { class: 'azioni' }, salva_host, rimuovi)),
    modulo);

  salva_host.addEventListener('click', async () => {
    if (!controlla_host(nome.input, url.input, vivo.input)) return;
    const r = await api('POST', `/api/telecamere/${c.id}`, {
      nome: nome.input.value.trim(), url: url.input.value.trim(), url_vivo: vivo.input.value.trim(),
    });
    avviso(esito_host, r.ok ? 'Salvato.' : r.messaggio, r.ok ? 'ok' : 'errore');
    if (r.ok) radice.querySelector('h3').textContent = nome.input.value.trim();
  });
  rimuovi.addEventListener('click', async () => {
    const nome_ora = radice.querySelector('h3').textContent;  // it may have been renamed since
    const si = await conferma(`Rimuovere la telecamera "${nome_ora}"? Non verrà più registrata; ` +
      'le registrazioni già fatte restano in archivio.', 'Rimuovi');
    if (!si) return;
    const r = await api('DELETE', `/api/telecamere/${c.id}`);
    if (!r.ok) avviso(esito_host, r.messaggio);
    else await carica();
  });
  modulo.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    let ok = true;
    const m = modo.input.value;
    const righe = [...orari.querySelectorAll('.riga-orario')];
    if (m === 'orari') {
      for (const r of righe) ok = r.controlla() && ok;
      nota_orari.textContent = righe.length ? '' : 'Aggiungi almeno una fascia oraria.';
    } else {
      nota_orari.textContent = '';
    }
    nota_orari.hidden = !nota_orari.textContent;
    ok = ok && !nota_orari.textContent;
    const campi_entita = [...eventi.querySelectorAll('input.entita')];
    if (m === 'eventi') {
      for (const i of campi_entita) {
        ok = errore_campo(i, i.value.trim() ? '' : "Scrivi l'entità o togli la riga.") && ok;
      }
      nota_eventi.textContent = campi_entita.length ? '' : 'Aggiungi almeno un\'entità.';
    } else {
      nota_eventi.textContent = '';
    }
    nota_eventi.hidden = !nota_eventi.textContent;
    ok = ok && !nota_eventi.textContent;
    const pr = post_roll.input.value.trim();
    const pr_ok = /^\d+$/.test(pr) && Number(pr) <= 3600;
    ok = errore_campo(post_roll.input, pr_ok ? '' : 'Un numero intero di secondi fra 0 e 3600.') && ok;
    if (!ok) {
      avviso(esito_reg, 'Correggi i campi segnati.');
      radice.querySelector('[aria-invalid="true"]')?.focus();
      return;
    }
    const corpo = {
      id: c.id, attiva: attiva.checked, modo: m,
      // Rows of a hidden editor are kept only when complete, so switching mode loses nothing.
      orari: righe.map((r) => r.leggi())
        .filter((o) => m === 'orari' || (ORA.test(o.da) && ORA.test(o.a) && o.da !== o.a && o.giorni.length)),
      eventi: campi_entita.map((i) => i.value.trim()).filter(Boolean),
      post_roll: Number(pr),
    };
    // The recorder reads an empty list of days as every day.
    for (const o of corpo.orari) if (o.giorni.length === 7) delete o.giorni;
    salva_reg.disabled = true;
    const r = await api('POST', '/api/nvr/camera', corpo);
    salva_reg.disabled = false;
    avviso(esito_reg, r.ok ? 'Impostazioni salvate.' : r.messaggio, r.ok ? 'ok' : 'errore');
  });
  return radice;
}

async function carica() {
  const [r, s, h] = await Promise.all([api('GET', '/api/nvr/config'), api('GET', '/api/stati'),
                                       api('GET', '/api/telecamere')]);
  if (!r.ok) {
    avviso(nodi.errore, r.messaggio);
    return;
  }
  avviso(nodi.errore, '');
  if (s.ok) {
    nodi.entita.replaceChildren(...Object.keys(s.dati.stati || {}).sort().map((e) => el('option', { value: e })));
  }
  // The live-view stream is the host's own setting, not the recorder's.
  const vivi = new Map(((h.ok && h.dati.telecamere) || []).map((t) => [t.id, t.url_vivo]));
  const cams = (r.dati.telecamere || []).map((c) => ({ ...c, url_vivo: vivi.get(c.id) || '' }));
  nodi.elenco.replaceChildren(...(cams.length ? cams.map(scheda)
    : [el('p', { class: 'tenue' }, 'Nessuna telecamera ancora.')]));
}

export async function mostra(sezione) {
  if (!nodi) costruisci(sezione);
  await carica();
}

export function nascondi() {}
