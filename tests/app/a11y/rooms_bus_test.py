"""What the pages beyond Live offer a screen reader on the accessibility bus, in one walk through the app: the
bank sheet's current bank reads checked, a song board's slot reads its preset's line as description, the
profile's photo button is named for what it opens, a setlist row's menu has its items on the bus while it
shows, the songs page's tabs leave the screen while the SHOWS page covers them, and a tone library row's star
is a check box. A song and a cabinet file are imported through the app's own file dialog, as a player would."""
import os
import shutil
import subprocess
import sys
import wave

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y_bus import BusTestCase, bus_test_main  # noqa: E402

CABINET_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'assets', 'cabinet_irs',
                            'tavrix_v30_mix.wav')
SONG_TITLE = 'Ensaio_de_palco'
SHOW_NAME = 'Ensaio'
CABINET_TITLE = 'Sala_do_ensaio'
SONG_TABS = ('MÚSICAS', 'SETLIST')
ROW_MENU = ('Trocar música', 'Remover')


class RoomsOnTheBus(BusTestCase):
    def click(self, node):
        """A player's click on the accessible's centre (a press that opens a file dialog would hold the bus's
        call until the dialog closes)."""
        x, y = node.centre
        subprocess.run(['xdotool', 'mousemove', str(x), str(y), 'click', '1'], check=True, timeout=10,
                       stdout=subprocess.DEVNULL)

    def type(self, text):
        subprocess.run(['xdotool', 'type', '--delay', '20', text], check=True, timeout=60, stdout=subprocess.DEVNULL)

    def open_in_file_dialog(self, opener, path):
        """Clicks `opener` and names `path` in the file dialog it opens."""
        self.click(opener)
        self.bus.wait_until(lambda: next((n for n in self.bus.nodes() if n.role == 'text' and 'focused' in n.states
                                          and n.name.startswith('Nome do arquivo')), None), what='the file dialog')
        self.type(path)
        self.bus.keys('Return')

    def home_file(self, name):
        return os.path.join(self.bus.home, name)

    def close_sheet(self, title):
        self.bus.keys('Escape')
        self.bus.wait_until(lambda: not self.bus.find_all(title, role='dialog'), what='"%s" closed' % title)

    def back_to_live(self):
        """Back to Live from a pushed page (by "Voltar") or another room (by its entry), so that a failed test
        leaves the next one its start."""
        for _ in range(6):
            if self.bus.find_all('EDIT'):
                return
            self.bus.do('Voltar' if self.bus.find_all('Voltar', role='push button') else 'Live', 'Press')
            self.bus.wait_until(lambda: self.bus.find_all('EDIT') or self.bus.find_all('Voltar'), what='a page back')
        self.bus.wait_for('EDIT')

    def test_1_the_bank_sheet_reads_the_current_bank_checked(self):
        self.bus.wait_for('FACTORY', role='push button').do('Press')
        self.bus.wait_for('TROCAR BANK', role='dialog')
        try:
            banks = [n for n in self.bus.nodes() if n.role == 'push button' and n.name.startswith('BANK ')]
            self.assertGreater(len(banks), 1, self.bus.dump())
            self.assertEqual([n.name for n in banks if n.checked or 'selected' in n.states], ['BANK 1 TAVRIX'],
                             self.bus.dump())
        finally:
            self.close_sheet('TROCAR BANK')

    def test_2_a_song_board_slot_reads_its_preset_line(self):
        self.bus.do('Presets das músicas', 'Press')
        self.bus.wait_for('NOVA MÚSICA', role='push button').do('Press')
        self.bus.wait_for('NOVA MÚSICA', role='dialog')
        self.type('Hino')
        self.bus.do('CONTINUAR', 'Press')
        self.bus.wait_for('1, Vazio — toque pra escolher').do('Press')
        self.bus.wait_for('ESCOLHER PRESET BASE', role='dialog')
        self.bus.do('TAVRIX ROCK STAGE', 'Press')
        try:
            slot = self.bus.wait_for('1, TAVRIX ROCK STAGE', role='push button')
            self.assertEqual(slot.description, 'Factory Preset', self.bus.dump())
            self.assertEqual(self.bus.find('2, Vazio — toque pra escolher').description, '')
        finally:
            self.back_to_live()

    def test_3_the_profile_photo_button_is_named_for_what_it_opens(self):
        self.bus.do('Perfil', 'Press')
        self.bus.wait_for('MEUS TIMBRES')
        try:
            photo = self.bus.find('Foto do perfil')
            self.assertEqual(photo.role, 'push button')
            self.assertIn('Press', photo.actions)
            # The initial drawn in place of the photo names nothing.
            self.assertEqual(self.bus.find_all('G', role='push button'), [])
        finally:
            self.back_to_live()

    def test_4_a_setlist_row_s_menu_is_on_the_bus_while_it_shows(self):
        song = self.home_file(SONG_TITLE + '.wav')
        with wave.open(song, 'wb') as out:
            out.setnchannels(2)
            out.setsampwidth(2)
            out.setframerate(44100)
            out.writeframes(b'\0' * 4 * 44100)
        self.bus.do('Biblioteca de músicas', 'Press')
        self.open_in_file_dialog(self.bus.wait_for('CARREGAR MÚSICA', role='push button'), song)
        self.bus.wait_for(SONG_TITLE, role='list item')
        self.bus.do('Selecionar Show', 'Press')
        self.click(self.bus.wait_for('Nome do novo Show (ex.: Banda Alpha)', role='text'))
        self.type(SHOW_NAME)
        self.bus.do('CRIAR SHOW', 'Press')
        self.bus.wait_for(SHOW_NAME, role='push button')
        self.bus.do(SONG_TITLE, 'Adicionar ao Show', role='list item')
        self.bus.wait_until(lambda: self.bus.find_all('"%s" adicionada ao Show' % SONG_TITLE, role='alert message',
                                                      showing=False), what='the song added')
        self.bus.do('SETLIST', 'Press', role='page tab')
        row = self.bus.wait_for('1, ' + SONG_TITLE, role='list item')
        row.do('Opções da música')
        menu = self.bus.wait_for('Opções da música', role='popup menu')
        try:
            items = [n for n in self.bus.nodes() if n.role == 'menu item']
            self.assertEqual([n.name for n in items], list(ROW_MENU), self.bus.dump())
            for item in items:
                self.assertIn('Press', item.actions)
                self.assertIn('showing', item.states)
        finally:
            self.bus.keys('Escape')
            self.bus.wait_until(lambda: not self.bus.find_all(menu.name, role='popup menu'), what='the menu closed')

    def tabs(self):
        found = [n for n in self.bus.nodes(showing=False) if n.role == 'page tab' and n.name in SONG_TABS]
        self.assertEqual([n.name for n in found], list(SONG_TABS), self.bus.dump(showing=False))
        return found

    def test_5_the_songs_tabs_leave_the_screen_while_the_shows_page_covers_them(self):
        self.assertEqual([n.showing for n in self.tabs()], [True, True])
        self.bus.do(SHOW_NAME, 'Press', role='push button')
        self.bus.wait_for('CRIAR SHOW')
        covered = self.tabs()
        self.assertEqual([n.name for n in covered if 'showing' in n.states or n.showing], [], self.bus.dump())
        self.bus.do('Voltar', 'Press')
        self.bus.wait_until(lambda: [n.showing for n in self.tabs()] == [True, True], what='the tabs back on screen')
        self.back_to_live()

    def test_6_a_tone_library_row_s_star_is_a_check_box(self):
        cabinet = self.home_file(CABINET_TITLE + '.wav')
        shutil.copyfile(CABINET_FILE, cabinet)
        self.bus.do('Ajustes', 'Press')
        opener = self.bus.wait_until(
            lambda: next((n for n in self.bus.nodes(showing=False) if n.name.startswith('BIBLIOTECA DE TIMBRES  ·')),
                         None), what='the tone library button')
        opener.do('Press')
        self.bus.wait_for('Traga seus timbres para a TAVRIX')
        self.open_in_file_dialog(self.bus.find_all('Importar arquivos', role='push button')[-1], cabinet)
        self.bus.wait_for('Adicionar 1', role='push button').do('Press')
        self.bus.wait_for('Concluir', role='push button').do('Press')
        name = 'Favorito: ' + CABINET_TITLE
        star = self.bus.wait_for(name)
        self.assertEqual(star.role, 'check box')
        self.assertEqual([a for a in star.actions if a != 'SetFocus'], ['Toggle'])
        self.assertFalse(star.checked)
        star.do('Toggle')
        self.bus.wait_until(lambda: self.bus.find(name).checked, what='the star marked')


if __name__ == '__main__':
    bus_test_main()
