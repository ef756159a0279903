// The web administration's single-page application: one fixed HTML document
// with its style sheet and script inline, served at "/" with the nonce of the
// response's Content-Security-Policy on its one style and one script element.
// The script attaches every handler itself (the policy forbids inline ones)
// and puts every name that comes from outside into the page as text.
#include <string>

#include "webadmin/web_admin_private.h"

namespace {

// Where the response's nonce goes; appears exactly twice in the page.
constexpr const char kNonceMark[] = "@NONCE@";

// A raw string: quotes and backslashes stand for themselves, and the first )page" ends it, so that
// sequence must not occur in the page. In the script, request() adds the CSRF token to each POST
// except the login. The token comes from the login answer or from a status answer, which is why a
// reloaded page with a live session can post again once loadStatus has run. The timer repeats
// loadStatus every 2500 ms, and a refused status brings back the lock panel. Element ids, data
// attributes and JSON field names tie markup, script and server together and must change together.
const char kPage[] = R"page(<!DOCTYPE html>
<html lang="pt-BR">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1,maximum-scale=1">
<title>Quindral Studio &bull; Central de Controle LAN</title>
<style nonce="@NONCE@">
*{box-sizing:border-box}
body{margin:0;font-family:system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;background:#0d1117;color:#e6edf3;display:flex;min-height:100vh}
[hidden]{display:none!important}
button,select,input{font:inherit}
button{background:#21262d;color:#e6edf3;border:1px solid #30363d;border-radius:8px;padding:8px 12px;cursor:pointer}
button:hover{border-color:#58a6ff}
button:disabled{opacity:.5;cursor:default}
button.primary{background:#1f6feb;border-color:#1f6feb}
button.danger{background:#3d1418;border-color:#da3633}
input[type=text],input[type=password],input[type=search],select{background:#010409;color:#e6edf3;border:1px solid #30363d;border-radius:8px;padding:8px}
#sidebar{width:250px;background:#010409;border-right:1px solid #21262d;padding:16px;display:flex;flex-direction:column;gap:12px;flex-shrink:0}
.brand{font-weight:800;font-size:22px;letter-spacing:2px}
.brand span{color:#58a6ff;font-weight:400;font-size:13px;margin-left:4px}
.badges{display:flex;flex-wrap:wrap;gap:6px}
.badge{font-size:11px;padding:3px 8px;border-radius:999px;background:#21262d;border:1px solid #30363d}
.badge.good{background:#0f2d1a;border-color:#238636;color:#7ee787}
.badge.bad{background:#3d1418;border-color:#da3633;color:#ffa198}
.badge.warn{background:#3b2e0a;border-color:#9e6a03;color:#f2cc60}
.now{background:#161b22;border:1px solid #30363d;border-radius:10px;padding:10px}
.now .game{font-weight:700;word-break:break-word}
.now .core{font-size:12px;color:#8b949e}
#tabs{display:flex;flex-direction:column;gap:4px}
#tabs button{text-align:left;background:none;border-color:transparent}
#tabs button.active{background:#1f6feb33;border-color:#1f6feb}
#loginbar{margin-top:auto;display:flex;gap:6px}
#loginbar input{width:80px}
main{flex:1;min-width:0;padding:20px}
header{display:flex;align-items:center;justify-content:space-between;gap:10px;margin-bottom:16px}
header h1{font-size:20px;margin:0}
.pill{padding:5px 12px;border-radius:999px;background:#21262d;font-size:12px;font-weight:700}
.pill.run{background:#0f2d1a;color:#7ee787}
.card{background:#161b22;border:1px solid #30363d;border-radius:12px;padding:16px;margin-bottom:16px}
.card h2{font-size:15px;margin:0 0 10px}
.row{display:flex;flex-wrap:wrap;gap:8px;align-items:center}
.muted{color:#8b949e;font-size:13px}
.list{display:flex;flex-direction:column;gap:6px}
.item{display:flex;align-items:center;gap:8px;justify-content:space-between;background:#0d1117;border:1px solid #21262d;border-radius:8px;padding:8px 10px}
.item .name{word-break:break-all}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(220px,1fr));gap:10px}
.syscard{background:#0d1117;border:1px solid #21262d;border-radius:10px;padding:10px}
.syscard.off{opacity:.45}
.pills{display:flex;flex-wrap:wrap;gap:6px;margin-bottom:10px}
.pills button{border-radius:999px;padding:5px 10px;font-size:13px}
.pills button.active{background:#1f6feb;border-color:#1f6feb}
.dpad{display:grid;grid-template-columns:repeat(3,64px);gap:6px;justify-content:start}
.dpad button{height:48px}
.drop{border:2px dashed #30363d;border-radius:12px;padding:18px;text-align:center}
.drop.over{border-color:#58a6ff;background:#1f6feb22}
.bar{height:8px;background:#21262d;border-radius:999px;overflow:hidden;margin-top:8px}
.bar div{height:100%;width:0;background:#238636;transition:width .2s}
.lock{max-width:460px;margin:60px auto;text-align:center}
.ok{color:#7ee787}
.err{color:#ffa198}
.stat{font-size:28px;font-weight:800}
@media (max-width:760px){body{flex-direction:column}#sidebar{width:auto}#tabs{flex-direction:row;flex-wrap:wrap}}
</style>
</head>
<body>
<aside id="sidebar">
  <div class="brand">QUINDRAL<span>STUDIO</span></div>
  <div class="badges">
    <span class="badge" id="badge-platform">LAN</span>
    <span class="badge" id="badge-version">v</span>
    <span class="badge good" id="badge-live">&#9679; AO VIVO</span>
  </div>
  <div class="now"><div class="game" id="side-game">Menu Principal OSD</div><div class="core" id="side-core">Navegando nos Sistemas</div></div>
  <nav id="tabs">
    <button data-tab="tab-dash" data-title="Painel &amp; Controle Remoto">Painel &amp; Controle</button>
    <button data-tab="tab-ra" data-title="RetroAchievements (Troféus &amp; Conta)">RetroAchievements</button>
    <button data-tab="tab-video" data-title="Vídeo, Shaders CRT &amp; Savestates">Vídeo &amp; Ajustes</button>
    <button data-tab="tab-systems" data-title="Gerenciador de Sistemas &amp; Visibilidade">Gerenciar Sistemas</button>
    <button data-tab="tab-roms" data-title="ROMs &amp; Jogos (FTP / Web Manager)">ROMs &amp; Jogos (FTP)</button>
    <button data-tab="tab-bios" data-title="Auditor de BIOS em Tempo Real">Auditor de BIOS</button>
    <button data-tab="tab-cloud" data-title="Quindral Cloud Sync (Google Drive)">Nuvem &amp; Saves</button>
    <button data-tab="tab-info" data-title="Ecossistema &amp; Arquitetura Quindral">Ecossistema Quindral</button>
  </nav>
  <div id="loginbar">
    <input id="pin" type="password" maxlength="4" placeholder="PIN" inputmode="numeric" autocomplete="off">
    <button id="btn-login" class="primary">Conectar</button>
    <button id="btn-logout" hidden>Sair</button>
  </div>
</aside>
<main>
  <header><h1 id="tab-title">Painel &amp; Controle Remoto</h1><span class="pill" id="status-pill">Verificando...</span></header>
  <section id="lock" class="lock card">
    <h2>Autenticação Requerida</h2>
    <p>Digite o PIN de 4 dígitos mostrado na televisão para controlar o Quindral.</p>
    <p class="muted">O PIN aparece no menu em Configurações &gt; Web Admin Wi-Fi.</p>
  </section>
  <div id="panels" hidden>
    <section class="panel" id="tab-dash">
      <div class="card">
        <h2>Jogo em execução</h2>
        <div class="stat" id="dash-game">Menu Principal OSD</div>
        <div class="muted" id="dash-core">Navegando nos Sistemas</div>
        <div class="row" style="margin-top:12px">
          <button data-remote="pause">Pausar</button>
          <button data-remote="save">Salvar Estado</button>
          <button data-remote="load">Carregar Estado</button>
          <button data-remote="screenshot">Screenshot</button>
          <button data-remote="reset" class="danger">Reiniciar</button>
        </div>
      </div>
      <div class="card">
        <h2>Volume</h2>
        <div class="row">
          <input type="range" id="volume" min="0" max="100" value="100">
          <span id="volume-value">100%</span>
          <button id="btn-mute">Mudo</button>
        </div>
      </div>
      <div class="card">
        <h2>Controle Remoto (Touch)</h2>
        <div class="dpad">
          <span></span><button data-key="up">&#9650;</button><span></span>
          <button data-key="left">&#9664;</button><button data-key="enter">OK</button><button data-key="right">&#9654;</button>
          <span></span><button data-key="down">&#9660;</button><span></span>
        </div>
        <div class="row" style="margin-top:10px">
          <button data-key="enter">[ A / SELECIONAR ]</button>
          <button data-key="back">[ B / VOLTAR ]</button>
          <button data-key="menu">[ MENU OSD (F1) ]</button>
        </div>
      </div>
      <div class="card">
        <h2>Jogos Recentes</h2>
        <div class="list" id="recent-list"></div>
      </div>
    </section>
    <section class="panel" id="tab-ra" hidden>
      <div class="card">
        <h2>Conta RetroAchievements <span class="badge" id="ra-badge">Desconectado</span></h2>
        <div class="row">
          <input type="text" id="ra-user" placeholder="Usuário" autocomplete="off">
          <input type="password" id="ra-pass" placeholder="Senha do site ou token..." autocomplete="off">
          <button id="ra-show">Mostrar</button>
        </div>
        <div class="row" style="margin-top:8px">
          <label><input type="checkbox" id="ra-token"> Este valor é um Token / Web API Key</label>
          <label><input type="checkbox" id="ra-hardcore"> Modo Hardcore</label>
        </div>
        <div class="row" style="margin-top:8px">
          <button id="ra-save" class="primary">Salvar e Conectar</button>
          <button id="ra-logout" class="danger">Desconectar</button>
          <span id="ra-msg" class="muted"></span>
        </div>
        <div id="ra-box" class="card" hidden></div>
      </div>
      <div class="card">
        <h2 id="ra-game">Nenhum jogo ativo no momento</h2>
        <div id="ra-summary" class="muted"></div>
        <div class="bar" id="ra-bar" hidden><div></div></div>
        <div class="list" id="ra-list" style="margin-top:10px"></div>
      </div>
    </section>
    <section class="panel" id="tab-video" hidden>
      <div class="card">
        <h2>Imagem</h2>
        <div class="row">
          <label>Proporção <select id="v-aspect">
            <option value="0">Original (1:1 Pixel Aspect Ratio)</option>
            <option value="1">4:3 Clássico (TV CRT Tradicional)</option>
            <option value="2">16:9 Widescreen (Preencher Tela)</option>
          </select></label>
          <label>Filtro <select id="v-filter">
            <option value="0">Desligado (Raw Pixel Nítido)</option>
            <option value="8">Scanlines Leve (Arcade Clean)</option>
            <option value="9">CRT Suave (TV Tubo)</option>
            <option value="4">PVM Pro 600TVL (Monitor Sony PVM)</option>
            <option value="1">Sony Trinitron (Aperture Grille)</option>
            <option value="2">Arcade Shadow (Filtro Gabinete)</option>
            <option value="5">Scanlines 50% (Linhas Fortes)</option>
            <option value="6">NTSC Composto (Cores Vintage)</option>
            <option value="7">Matriz LCD (Portáteis GB/GBA/PSP)</option>
            <option value="3">Tubo Curvado 3D (Curvatura Real)</option>
          </select></label>
          <label>V-Sync <select id="v-vsync"><option value="1">Ligado</option><option value="0">Desligado</option></select></label>
          <button id="v-apply" class="primary">Aplicar</button>
        </div>
      </div>
      <div class="card">
        <h2>Savestates <span class="badge" id="v-slot-badge">Slot 0</span></h2>
        <div class="row">
          <select id="v-slot"></select>
          <button id="v-save-slot">Salvar no Slot</button>
          <button id="v-load-slot">Carregar do Slot</button>
          <button data-remote="pause">Pausar</button>
          <button data-remote="reset">Reiniciar</button>
          <button data-remote="screenshot">Screenshot</button>
        </div>
      </div>
    </section>
    <section class="panel" id="tab-systems" hidden>
      <div class="card">
        <h2 id="sys-summary">0/0 Ativos</h2>
        <div class="row">
          <button id="sys-show-all">&#10024; Exibir Todos</button>
          <button id="sys-hide-empty">&#129529; Ocultar Sem ROMs</button>
          <button id="sys-hide-pc">&#128187; Ocultar Computadores</button>
          <button id="sys-hide-all">&#128277; Ocultar Todos</button>
          <span id="sys-msg" class="muted"></span>
        </div>
      </div>
      <div class="card">
        <div class="row" style="margin-bottom:10px"><input type="search" id="sys-search" placeholder="Buscar por nome, core ou código..."></div>
        <div class="pills" id="sys-cats">
          <button data-cat="all" class="active">Todos (38)</button>
          <button data-cat="Consoles">Consoles (20)</button>
          <button data-cat="Portateis">Portáteis (8)</button>
          <button data-cat="Computadores">Computadores (7)</button>
          <button data-cat="Arcade e Ports">Arcade e Ports (3)</button>
        </div>
        <div class="grid" id="sys-grid"></div>
      </div>
    </section>
    <section class="panel" id="tab-roms" hidden>
      <div class="card">
        <h2>Sistemas</h2>
        <div class="pills" id="rom-systems"></div>
      </div>
      <div class="card">
        <h2>Enviar arquivos</h2>
        <div class="drop" id="rom-drop">
          <p>Arraste os arquivos aqui ou</p>
          <input type="file" id="rom-files" multiple>
          <p><label>Destino <select id="rom-dest"><option value="system" id="rom-dest-system">roms/SNES</option><option value="bios">bios/ (Raiz)</option></select></label></p>
        </div>
        <div id="rom-upload-status" class="muted"></div>
        <div class="bar" id="rom-bar" hidden><div></div></div>
      </div>
      <div class="card">
        <h2 id="rom-title">SNES</h2>
        <div class="row" style="margin-bottom:10px"><input type="search" id="rom-search" placeholder="Buscar jogo..."><span id="rom-count" class="muted"></span></div>
        <div id="rom-msg" class="muted"></div>
        <div class="list" id="rom-list"></div>
      </div>
    </section>
    <section class="panel" id="tab-bios" hidden>
      <div class="card">
        <h2>Saúde das BIOS <span class="badge" id="bios-health">0% Saudável (0/0)</span></h2>
        <p class="muted">As BIOS enviadas por aqui vão para a pasta "bios" do Quindral.</p>
        <p class="err" id="bios-warning" hidden>A pasta "bios" ainda não existe: os arquivos em "app/bios" estão em uso e deixarão de ser usados após o primeiro envio.</p>
        <div class="drop" id="bios-drop">
          <p>Arraste os arquivos de BIOS aqui ou</p>
          <input type="file" id="bios-files" multiple>
        </div>
        <div id="bios-upload-status" class="muted"></div>
        <div class="bar" id="bios-bar" hidden><div></div></div>
      </div>
      <div class="card"><div class="list" id="bios-list"></div></div>
    </section>
    <section class="panel" id="tab-cloud" hidden>
      <div class="card">
        <h2>Quindral Cloud <span class="badge" id="cloud-badge">Desconectado</span></h2>
        <div class="row">
          <div><div class="muted">Saves Sincronizados</div><div class="stat" id="cloud-synced">0 arquivos salvos</div></div>
          <div><div class="muted">Última Sincronização</div><div class="stat" id="cloud-last">Nunca</div></div>
        </div>
        <p><button id="cloud-sync" class="primary">Sincronizar Agora</button></p>
      </div>
    </section>
    <section class="panel" id="tab-info" hidden>
      <div class="grid">
        <div class="card"><div class="stat">37 Sistemas Retrô</div><p class="muted">Consoles, portáteis, computadores e arcades, cada um com o seu core escolhido.</p></div>
        <div class="card"><div class="stat">42 Motores Libretro</div><p class="muted">Os cores libretro rodam numa thread própria, com imagem, som e controles do Quindral.</p></div>
        <div class="card"><div class="stat">94 PC Ports &amp; Recompilados</div><p class="muted">Ports nativos baixados, verificados e preparados com os seus próprios arquivos de jogo.</p></div>
        <div class="card"><h2>Central LAN</h2><p class="muted">Esta página fala só com o Quindral nesta rede, protegida pelo PIN mostrado na TV.</p></div>
      </div>
    </section>
  </div>
</main>
<script nonce="@NONCE@">
(function () {
  'use strict';
  var csrfToken = '';
  var curSystem = 'SNES';
  var allCurrentRoms = [];
  var statusTimer = null;
  var g_systems_data = [];
  var g_cur_sys_cat = 'all';
  var curTab = 'tab-dash';
  var biosFolder = 'bios';
  var biosMoveConfirmed = false;
  var hideEmptyOn = false;
  var systemNames = {};

  function $(id) { return document.getElementById(id); }
  // Every text from outside enters the page through textContent only.
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }
  function clear(e) { while (e.firstChild) e.removeChild(e.firstChild); }
  function on(id, ev, fn) { $(id).addEventListener(ev, fn); }

  function request(method, path, body, headers) {
    var h = headers || {};
    var init = { method: method, credentials: 'same-origin', headers: h };
    if (method === 'POST' && path !== '/api/login') h['X-CSRF-Token'] = csrfToken;
    if (body !== undefined) init.body = body;
    return fetch(path, init);
  }
  function getJson(path) {
    return request('GET', path).then(function (r) {
      if (!r.ok) throw new Error('HTTP ' + r.status);
      return r.json();
    });
  }
  function postJson(path, obj) {
    return request('POST', path, JSON.stringify(obj), { 'Content-Type': 'application/json' });
  }
  function ignore() {}

  // ---- Login, panels and polling ----
  function showPanels(yes) {
    $('lock').hidden = yes;
    $('panels').hidden = !yes;
    $('pin').hidden = yes;
    $('btn-login').hidden = yes;
    $('btn-logout').hidden = !yes;
  }
  function startTimer() {
    if (statusTimer) return;
    statusTimer = setInterval(function () {
      loadStatus();
      if (curTab === 'tab-ra') loadRa(true);
    }, 2500);
  }
  function login() {
    request('POST', '/api/login', JSON.stringify({ pin: $('pin').value }), { 'Content-Type': 'application/json' })
      .then(function (r) {
        if (!r.ok) throw new Error('HTTP ' + r.status);
        return r.json();
      })
      .then(function (j) {
        csrfToken = j.csrf_token || '';
        $('pin').value = '';
        showPanels(true);
        loadStatus();
        loadAll();
        startTimer();
      })
      .catch(function () { alert('PIN incorreto ou expirado.'); });
  }
  function logout() {
    request('POST', '/api/logout').catch(ignore).then(function () {
      csrfToken = '';
      showPanels(false);
      if (statusTimer) { clearInterval(statusTimer); statusTimer = null; }
    });
  }

  function loadStatus() {
    return request('GET', '/api/status').then(function (r) {
      if (!r.ok) { showPanels(false); return false; }
      return r.json().then(function (s) { showPanels(true); applyStatus(s); return true; });
    }).catch(function () { return false; });
  }
  function applyStatus(s) {
    if (s.csrf_token) csrfToken = s.csrf_token;
    $('badge-platform').textContent = s.platform || 'LAN';
    $('badge-version').textContent = 'v' + (s.version || '');
    var game, core;
    if (s.game_running) {
      game = s.game_name || 'Jogo Desconhecido';
      core = 'Core: ' + (s.core_name || 'Nativo');
    } else {
      game = 'Menu Principal OSD';
      core = 'Navegando nos Sistemas';
    }
    $('side-game').textContent = game; $('side-core').textContent = core;
    $('dash-game').textContent = game; $('dash-core').textContent = core;
    var pill = $('status-pill');
    pill.textContent = s.game_running ? 'RODANDO JOGO' : 'NO MENU OSD';
    pill.className = 'pill' + (s.game_running ? ' run' : '');
    if (document.activeElement !== $('volume') && typeof s.volume === 'number') {
      $('volume').value = s.volume;
      $('volume-value').textContent = s.volume + '%';
    }
    var list = $('recent-list');
    clear(list);
    var recents = s.recents || [];
    if (!recents.length) list.appendChild(el('div', 'muted', 'Nenhum jogo recente registrado.'));
    recents.forEach(function (path) {
      var row = el('div', 'item');
      row.appendChild(el('span', 'name', path));
      var b = el('button', 'primary', '▶ Iniciar');
      b.addEventListener('click', function () { remote('launch', path); });
      row.appendChild(b);
      list.appendChild(row);
    });
    $('cloud-synced').textContent = (s.cloud_synced || 0) + ' arquivos salvos';
    $('cloud-last').textContent = s.cloud_last_sync || 'Nunca';
    var cb = $('cloud-badge');
    cb.textContent = s.cloud_connected ? 'Conectado' : 'Desconectado';
    cb.className = 'badge ' + (s.cloud_connected ? 'good' : 'bad');
    var sync = $('cloud-sync');
    sync.disabled = !s.cloud_connected;
    sync.textContent = s.cloud_connected ? 'Sincronizar Agora' : 'Conecte no Quindral: Configurações > Quindral Cloud';
  }

  function remote(action, param) {
    return postJson('/api/remote', { action: action, param: param === undefined ? '' : String(param) })
      .catch(ignore).then(function () { loadStatus(); });
  }

  // ---- Tabs ----
  function openTab(id, quiet) {
    curTab = id;
    var buttons = document.querySelectorAll('#tabs button');
    for (var i = 0; i < buttons.length; i++) {
      var b = buttons[i];
      b.classList.toggle('active', b.dataset.tab === id);
      if (b.dataset.tab === id) $('tab-title').textContent = b.dataset.title;
    }
    var panels = document.querySelectorAll('.panel');
    for (var j = 0; j < panels.length; j++) panels[j].hidden = panels[j].id !== id;
    if (quiet) return;
    if (id === 'tab-dash') loadStatus();
    else if (id === 'tab-ra') loadRa(true);
    else if (id === 'tab-video') loadVideo();
    else if (id === 'tab-systems') loadVisibility();
    else if (id === 'tab-roms') loadRomTab();
    else if (id === 'tab-bios') loadBios();
  }

  // ---- Achievements ----
  function loadRa(withList) {
    getJson('/api/ra/status').then(function (s) {
      if (document.activeElement !== $('ra-user')) $('ra-user').value = s.username || '';
      $('ra-pass').placeholder = s.has_token ? 'Credencial salva neste aparelho - digite so para trocar' : 'Senha do site ou token...';
      $('ra-hardcore').checked = !!s.hardcore;
      var badge = $('ra-badge');
      badge.textContent = s.logged_in ? 'Conectado (' + s.score + ' pts)' : (s.status || 'Desconectado');
      badge.className = 'badge ' + (s.logged_in ? 'good' : 'bad');
      var box = $('ra-box');
      clear(box);
      box.hidden = !s.logged_in;
      if (s.logged_in) {
        box.appendChild(el('div', 'stat', s.username));
        box.appendChild(el('div', '', s.score + ' Pontos ' + (s.hardcore ? '(Modo Hardcore)' : '(Modo Softcore)')));
        box.appendChild(el('div', 'muted', s.achievements_total > 0
          ? s.achievements_unlocked + '/' + s.achievements_total + ' Conquistas Desbloqueadas'
          : 'Aguardando jogo ativo com conquistas.'));
      }
    }).catch(ignore);
    if (!withList) return;
    getJson('/api/ra/achievements').then(function (a) {
      $('ra-game').textContent = a.game_title ? 'Jogo: ' + a.game_title : 'Nenhum jogo ativo no momento';
      var list = $('ra-list');
      clear(list);
      var items = a.achievements || [];
      var bar = $('ra-bar');
      if (!items.length) {
        bar.hidden = true;
        $('ra-summary').textContent = a.game_title
          ? 'Este jogo não possui conquistas cadastradas no RetroAchievements.'
          : 'Inicie um jogo compatível com o RetroAchievements para ver as conquistas.';
        return;
      }
      var unlocked = 0, pts = 0, total = 0;
      items.forEach(function (x) { total += x.points; if (x.unlocked) { unlocked++; pts += x.points; } });
      var p = Math.round(unlocked * 100 / items.length);
      $('ra-summary').textContent = unlocked + ' de ' + items.length + ' desbloqueadas (' + p + '%) • ' + pts + '/' + total + ' Pontos';
      bar.hidden = false;
      bar.firstElementChild.style.width = p + '%';
      items.forEach(function (x) {
        var row = el('div', 'item');
        var left = el('div');
        left.appendChild(el('div', 'name', (x.unlocked ? '🏆 ' : '🔒 ') + x.title));
        if (x.progress) left.appendChild(el('div', 'muted', 'Progresso: ' + x.progress));
        row.appendChild(left);
        row.appendChild(el('span', 'badge', x.points + ' pts'));
        row.appendChild(el('span', 'badge ' + (x.unlocked ? 'good' : ''), x.unlocked ? 'Desbloqueado' : 'Bloqueado'));
        list.appendChild(row);
      });
    }).catch(ignore);
  }
  function saveRa(logout) {
    var msg = $('ra-msg');
    msg.textContent = 'Processando...';
    postJson('/api/ra/config', {
      username: $('ra-user').value, password: $('ra-pass').value,
      is_token: $('ra-token').checked, hardcore: $('ra-hardcore').checked, logout: logout
    }).then(function (r) {
      return r.json().catch(function () { return {}; }).then(function (j) {
        if (r.ok && j.ok) {
          msg.textContent = logout ? 'Conta desconectada com sucesso!' : 'Credenciais salvas! Conectando...';
          if (logout) { $('ra-user').value = ''; $('ra-pass').value = ''; }
          setTimeout(function () { msg.textContent = ''; }, 3500);
          setTimeout(function () { loadRa(true); }, 800);
        } else {
          msg.textContent = 'Falha: ' + (j.error || ('HTTP ' + r.status));
        }
      });
    }).catch(function (e) { msg.textContent = 'Erro de conexão: ' + e.message; });
  }

  // ---- Video ----
  function loadVideo() {
    getJson('/api/emulation/config').then(function (c) {
      $('v-aspect').value = String(c.aspect);
      $('v-filter').value = String(c.filter);
      $('v-vsync').value = String(c.vsync);
      $('v-slot').value = String(c.slot);
      $('v-slot-badge').textContent = 'Slot ' + c.slot;
    }).catch(ignore);
  }
  function applyVideo() {
    postJson('/api/emulation/config', {
      aspect: Number($('v-aspect').value), filter: Number($('v-filter').value),
      vsync: Number($('v-vsync').value), slot: Number($('v-slot').value)
    }).catch(ignore).then(loadVideo);
  }

  // ---- Systems ----
  function loadVisibility() {
    getJson('/api/systems/visibility').then(function (v) {
      g_systems_data = v.systems || [];
      $('sys-summary').textContent = v.visible_count + '/' + v.total + ' Ativos';
      drawSystems();
    }).catch(ignore);
  }
  function drawSystems() {
    var q = $('sys-search').value.toLowerCase();
    var grid = $('sys-grid');
    clear(grid);
    g_systems_data.forEach(function (s) {
      if (g_cur_sys_cat !== 'all' && s.category !== g_cur_sys_cat) return;
      var hay = (s.name + ' ' + s.core + ' ' + s.code).toLowerCase();
      if (q && hay.indexOf(q) < 0) return;
      var card = el('div', 'syscard' + (s.visible ? '' : ' off'));
      card.appendChild(el('div', 'name', s.name));
      card.appendChild(el('div', 'muted', 'Core: ' + s.core));
      card.appendChild(el('div', 'muted', s.category));
      card.appendChild(el('div', 'muted', s.count + (s.count === 1 ? ' jogo' : ' jogos')));
      var label = el('label');
      var sw = el('input');
      sw.type = 'checkbox';
      sw.checked = !!s.visible;
      sw.addEventListener('change', function () {
        postJson('/api/systems/visibility', { id: s.id, visible: sw.checked }).catch(ignore).then(loadVisibility);
      });
      label.appendChild(sw);
      label.appendChild(document.createTextNode(' Visível'));
      card.appendChild(label);
      grid.appendChild(card);
    });
  }
  function batch(button, body) {
    var msg = $('sys-msg');
    button.disabled = true;
    msg.textContent = 'Aplicando...';
    postJson('/api/systems/visibility', body).then(function (r) {
      msg.textContent = r.ok ? 'Configuração aplicada!' : 'Falha HTTP ' + r.status + ' (sessão ou token CSRF inválido)';
      if (r.ok) setTimeout(function () { msg.textContent = ''; }, 3000);
    }).catch(function (e) { msg.textContent = 'Erro de rede: ' + e.message; })
      .then(function () { button.disabled = false; loadVisibility(); });
  }
  function setHideEmpty(onOff) {
    hideEmptyOn = onOff;
    $('sys-hide-empty').classList.toggle('primary', onOff);
  }

  // ---- ROMs ----
  function loadRomTab() {
    getJson('/api/systems').then(function (d) {
      var pills = $('rom-systems');
      clear(pills);
      (d.systems || []).forEach(function (s) {
        systemNames[s.id] = s.name;
        var b = el('button', s.id === curSystem ? 'active' : '', s.name + ' (' + s.count + ')');
        b.dataset.system = s.id;
        b.addEventListener('click', function () { chooseSystem(s.id); });
        pills.appendChild(b);
      });
      showSystem();
    }).catch(ignore).then(loadRoms);
  }
  function showSystem() {
    $('rom-title').textContent = systemNames[curSystem] || curSystem;
    $('rom-dest-system').textContent = 'roms/' + curSystem;
    var pills = document.querySelectorAll('#rom-systems button');
    for (var i = 0; i < pills.length; i++) pills[i].classList.toggle('active', pills[i].dataset.system === curSystem);
  }
  function chooseSystem(id) {
    curSystem = id;
    showSystem();
    loadRoms();
  }
  function loadRoms() {
    return getJson('/api/roms?system=' + encodeURIComponent(curSystem)).then(function (d) {
      allCurrentRoms = d.roms || [];
      drawRoms();
    }).catch(ignore);
  }
  function drawRoms() {
    var q = $('rom-search').value.toLowerCase();
    var list = $('rom-list');
    clear(list);
    var shown = allCurrentRoms.filter(function (r) { return !q || r.name.toLowerCase().indexOf(q) >= 0; });
    $('rom-count').textContent = shown.length + ' jogos' + (q ? ' (filtrados)' : '');
    $('rom-msg').textContent = shown.length ? '' : (q ? 'Nenhum jogo encontrado para "' + $('rom-search').value + '"' : 'Nenhuma ROM encontrada nesta pasta.');
    shown.forEach(function (r) {
      var row = el('div', 'item rom');
      row.appendChild(el('span', 'name', r.name + ' (' + r.size_str + ')'));
      var buttons = el('div', 'row');
      var play = el('button', 'primary play', '▶ Jogar');
      play.addEventListener('click', function () { remote('launch', r.path); });
      var del = el('button', 'danger delete', 'Excluir');
      del.addEventListener('click', function () { deleteRom(r.name); });
      buttons.appendChild(play);
      buttons.appendChild(del);
      row.appendChild(buttons);
      list.appendChild(row);
    });
  }
  function deleteRom(name) {
    if (!confirm('Excluir ROM ' + name + '?')) return;
    postJson('/api/roms/delete', { system: curSystem, filename: name }).then(function (r) {
      if (!r.ok) {
        return r.json().catch(function () { return {}; }).then(function (j) {
          $('rom-msg').textContent = 'Falha ao excluir ' + name + ': ' + (j.error || ('HTTP ' + r.status));
        });
      }
    }).catch(function (e) { $('rom-msg').textContent = 'Erro de rede: ' + e.message; })
      .then(function () { loadRomTab(); });
  }

  var uploadErrors = {
    invalid_upload_parameters: 'nome, extensão ou conteúdo recusado',
    path_boundary_violation: 'caminho fora da pasta',
    write_failed: 'não foi possível gravar',
    incomplete_write: 'gravação incompleta',
    disk_full: 'disco cheio',
    file_too_large: 'arquivo grande demais (máx. 64 MB)'
  };
  // Sends the files one after another; a refused file is reported, never
  // counted as sent.
  function uploadFiles(files, target, statusEl, barEl) {
    files = Array.prototype.slice.call(files || []);
    if (!files.length) return;
    if (target.indexOf('bios') === 0 && biosFolder === 'app/bios' && !biosMoveConfirmed) {
      if (!confirm('A pasta "bios" ainda não existe e as BIOS em uso estão em "app/bios". ' +
                   'Depois deste envio os arquivos de "app/bios" deixarão de ser usados. Continuar?')) return;
      biosMoveConfirmed = true;
    }
    var failed = [];
    barEl.hidden = false;
    var fill = barEl.firstElementChild;
    fill.style.width = '0';
    var chain = Promise.resolve();
    files.forEach(function (f, i) {
      chain = chain.then(function () {
        statusEl.className = 'muted';
        statusEl.textContent = 'Enviando (' + (i + 1) + '/' + files.length + '): ' + f.name;
        // The server refuses a larger body before reading it, which a
        // browser sees only as a broken connection: say why up front.
        if (f.size > 67108864) {
          failed.push(f.name + ' (' + uploadErrors.file_too_large + ')');
          fill.style.width = Math.round((i + 1) * 100 / files.length) + '%';
          return;
        }
        return request('POST', '/api/upload?system=' + encodeURIComponent(target) + '&filename=' + encodeURIComponent(f.name),
                       f, { 'Content-Type': 'application/octet-stream' })
          .then(function (r) {
            if (r.ok) return;
            return r.json().catch(function () { return {}; }).then(function (j) {
              failed.push(f.name + ' (' + (uploadErrors[j.error] || j.error || ('HTTP ' + r.status)) + ')');
            });
          })
          .catch(function (e) { failed.push(f.name + ' (' + e.message + ')'); })
          .then(function () { fill.style.width = Math.round((i + 1) * 100 / files.length) + '%'; });
      });
    });
    chain.then(function () {
      if (failed.length) {
        statusEl.className = 'err';
        statusEl.textContent = 'Falha no envio de ' + failed.length + ' de ' + files.length + ' arquivo(s): ' + failed.join(', ');
      } else {
        statusEl.className = 'ok';
        statusEl.textContent = 'Upload concluído com sucesso!';
      }
      setTimeout(function () { barEl.hidden = true; }, 1500);
      loadRomTab();
      loadBios();
    });
  }
  function dropArea(areaId, inputId, target, statusId, barId) {
    var area = $(areaId);
    area.addEventListener('dragover', function (e) { e.preventDefault(); area.classList.add('over'); });
    area.addEventListener('dragleave', function () { area.classList.remove('over'); });
    area.addEventListener('drop', function (e) {
      e.preventDefault();
      area.classList.remove('over');
      uploadFiles(e.dataTransfer.files, target(), $(statusId), $(barId));
    });
    on(inputId, 'change', function () {
      var input = $(inputId);
      uploadFiles(input.files, target(), $(statusId), $(barId));
      input.value = '';
    });
  }

  // ---- BIOS ----
  function loadBios() {
    getJson('/api/bios').then(function (d) {
      biosFolder = d.folder || 'bios';
      $('bios-warning').hidden = biosFolder !== 'app/bios';
      var items = d.items || [];
      var list = $('bios-list');
      clear(list);
      var present = 0;
      items.forEach(function (b) {
        if (b.present) present++;
        var row = el('div', 'item bios');
        row.appendChild(el('span', 'name', b.system + ' - ' + b.filename));
        var right = el('div', 'row');
        right.appendChild(el('span', 'badge ' + (b.required ? 'warn' : ''), b.required ? 'Obrigatório' : 'Opcional'));
        right.appendChild(el('span', 'badge state ' + (b.present ? 'good' : 'bad'), b.present ? 'PRESENTE' : 'AUSENTE'));
        row.appendChild(right);
        list.appendChild(row);
      });
      var p = items.length ? Math.round(present * 100 / items.length) : 0;
      var health = $('bios-health');
      health.textContent = p + '% Saudável (' + present + '/' + items.length + ')';
      health.className = 'badge ' + (p === 100 ? 'good' : 'warn');
    }).catch(ignore);
  }

  function loadAll() {
    loadRa(false);
    loadVideo();
    loadVisibility();
    loadBios();
    loadRomTab();
  }

  // ---- Wiring ----
  var tabs = document.querySelectorAll('#tabs button');
  for (var t = 0; t < tabs.length; t++) {
    (function (b) { b.addEventListener('click', function () { openTab(b.dataset.tab); }); })(tabs[t]);
  }
  on('btn-login', 'click', login);
  on('pin', 'keydown', function (e) { if (e.key === 'Enter') login(); });
  on('btn-logout', 'click', logout);
  var remotes = document.querySelectorAll('[data-remote]');
  for (var i = 0; i < remotes.length; i++) {
    (function (b) { b.addEventListener('click', function () { remote(b.dataset.remote, ''); }); })(remotes[i]);
  }
  var keys = document.querySelectorAll('[data-key]');
  for (var k = 0; k < keys.length; k++) {
    (function (b) { b.addEventListener('click', function () { remote('menu_key', b.dataset.key); }); })(keys[k]);
  }
  on('volume', 'input', function () { $('volume-value').textContent = $('volume').value + '%'; });
  on('volume', 'change', function () { remote('volume', $('volume').value); });
  on('btn-mute', 'click', function () {
    var v = Number($('volume').value) === 0 ? 100 : 0;
    $('volume').value = v;
    $('volume-value').textContent = v + '%';
    remote('volume', String(v));
  });
  on('ra-show', 'click', function () { var p = $('ra-pass'); p.type = p.type === 'password' ? 'text' : 'password'; });
  on('ra-save', 'click', function () { saveRa(false); });
  on('ra-logout', 'click', function () { saveRa(true); });
  var slot = $('v-slot');
  for (var s = 0; s <= 9; s++) { var o = el('option', '', 'Slot ' + s); o.value = String(s); slot.appendChild(o); }
  on('v-apply', 'click', applyVideo);
  on('v-slot', 'change', applyVideo);
  on('v-save-slot', 'click', function () { remote('save_slot', slot.value); });
  on('v-load-slot', 'click', function () { remote('load_slot', slot.value); });
  on('sys-show-all', 'click', function () { setHideEmpty(false); batch($('sys-show-all'), { action: 'show_all' }); });
  on('sys-hide-empty', 'click', function () {
    setHideEmpty(!hideEmptyOn);
    batch($('sys-hide-empty'), { action: hideEmptyOn ? 'hide_empty' : 'show_all' });
  });
  on('sys-hide-pc', 'click', function () { batch($('sys-hide-pc'), { action: 'hide_category', category: 'Computadores' }); });
  on('sys-hide-all', 'click', function () { setHideEmpty(false); batch($('sys-hide-all'), { action: 'hide_all' }); });
  on('sys-search', 'input', drawSystems);
  var cats = document.querySelectorAll('#sys-cats button');
  for (var c = 0; c < cats.length; c++) {
    (function (b) {
      b.addEventListener('click', function () {
        g_cur_sys_cat = b.dataset.cat;
        for (var j = 0; j < cats.length; j++) cats[j].classList.toggle('active', cats[j] === b);
        drawSystems();
      });
    })(cats[c]);
  }
  on('rom-search', 'input', drawRoms);
  dropArea('rom-drop', 'rom-files', function () { return $('rom-dest').value === 'bios' ? 'bios' : curSystem; },
           'rom-upload-status', 'rom-bar');
  dropArea('bios-drop', 'bios-files', function () { return 'bios'; }, 'bios-upload-status', 'bios-bar');
  on('cloud-sync', 'click', function () { remote('sync_cloud', ''); });

  openTab('tab-dash', true);
  // Without a session every other loader would only be refused: they run
  // once the first status answer shows a session, or after the login.
  loadStatus().then(function (ok) { if (ok) loadAll(); });
  startTimer();
})();
</script>
</body>
</html>
)page";

}  // namespace

// Returns a fresh copy of the page with the nonce filled in. The caller must put the same nonce
// into the response: SendHttpResponse invents its own when it is given an empty one, and the
// browser would then refuse the inline script because policy and page disagree. The nonce goes
// into an HTML attribute without escaping, so it must hold no quotes or markup; the hex digits of
// RandomHexToken meet this.
std::string WebAdminPageHtml(const std::string& nonce) {
  // The replacement works on a copy, because kPage is constant and shared by every call and must
  // keep its marks for the next one.
  std::string page = kPage;
  // The search goes on behind the inserted text, so the nonce itself is never searched and the
  // loop ends whatever it contains. The step uses the nonce's length and not the mark's, since the
  // text after the mark has already moved. An empty nonce just removes the marks.
  for (size_t at = page.find(kNonceMark); at != std::string::npos; at = page.find(kNonceMark, at + nonce.size())) {
    // kNonceMark is an array, so sizeof counts its 7 characters and the terminating zero, 8 in
    // all. Without the subtraction the replacement would also swallow the quote that closes the
    // nonce attribute and break the element. A nonce of 24 characters, as RandomHexToken(12)
    // gives, lengthens the page by 17 at each mark.
    page.replace(at, sizeof kNonceMark - 1, nonce);
  }
  return page;
}
