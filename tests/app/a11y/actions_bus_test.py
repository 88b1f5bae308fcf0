"""A screen reader's action, done by its name on the bus, does what a tap does: a bottom bar entry, read as a
page tab, opens its page with "Press" and is the one selected; a checkable control offers "Toggle", which
saves a favourite star, makes a recording length, a wah mode or a language the one chosen (the others
unchecked) and is what the page then keeps."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y_bus import BusTestCase, bus_test_main  # noqa: E402

NAVIGATION_ENTRIES = ('Live', 'Studio', 'Perfil', 'Ajustes')
LENGTHS = ('20 s', '30 s', '45 s', '60 s')
WAH_MODES = ('PEDAL', 'AUTOMÁTICO (palhetada)')
LANGUAGES = ('Português', 'English', 'Français', 'Español')
MARK = 'Marcar favorito: '
UNMARK = 'Desmarcar favorito: '


class ActionsOnTheBus(BusTestCase):
    def press(self, name):
        self.bus.do(name, 'Press')

    def toggle(self, name):
        """A checkable control's action: "Toggle" (and no other that a screen reader would take instead)."""
        node = self.bus.find(name)
        self.assertEqual(node.role, 'check box', node)
        self.assertEqual([a for a in node.actions if a != 'SetFocus'], ['Toggle'], node)
        node.do('Toggle')

    def checked(self, names):
        """Those of `names` read checked on screen, in their order (one walk of the tree)."""
        marked = {node.name for node in self.bus.nodes() if node.checked}
        return [n for n in names if n in marked]

    def selected_entries(self):
        return [n.name for n in self.bus.nodes() if n.name in NAVIGATION_ENTRIES and 'selected' in n.states]

    def test_1_a_bottom_bar_entry_opens_its_page_and_reads_selected(self):
        self.bus.wait_for('EDIT')
        entries = [n for n in self.bus.nodes() if n.name in NAVIGATION_ENTRIES]
        self.assertEqual([(n.name, n.role) for n in entries], [(name, 'page tab') for name in NAVIGATION_ENTRIES])
        self.assertEqual(self.bus.find('Live').actions[0], 'Press')
        self.assertEqual(self.selected_entries(), ['Live'])
        self.press('Perfil')
        self.bus.wait_for('MEUS TIMBRES')
        self.bus.wait_until(lambda: self.selected_entries() == ['Perfil'], what='"Perfil" alone selected')
        self.assertEqual(self.bus.find_all('EDIT'), [])

    def test_2_a_star_marked_by_its_action_is_saved(self):
        self.press('Ver todos: MEUS TIMBRES')
        star = self.bus.wait_until(lambda: next((n for n in self.bus.nodes() if n.name.startswith(MARK)), None),
                                   what='a favourite star')
        title = star.name[len(MARK):]
        self.toggle(star.name)
        self.bus.wait_until(lambda: self.bus.find_all(UNMARK + title), what='the star of "%s" marked' % title)
        # The profile lists its favourites from what was saved.
        self.press('Voltar')
        self.bus.wait_for('MEUS TIMBRES')
        self.bus.wait_until(lambda: self.bus.find_all(title, role='label') and not self.bus.find_all('Nenhum favorito ainda'),
                            what='"%s" among the profile\'s favourites' % title)

    def test_3_a_wah_mode_chosen_by_its_action_is_the_only_one_chosen(self):
        self.press('Live')
        self.bus.wait_for('EDIT')
        self.press('WAH')
        self.bus.wait_for(WAH_MODES[1])
        self.assertEqual(self.checked(WAH_MODES), ['PEDAL'])
        self.toggle(WAH_MODES[1])
        self.bus.wait_until(lambda: self.checked(WAH_MODES) == [WAH_MODES[1]], what='the automatic wah alone chosen')
        self.bus.keys('Escape')
        self.bus.wait_for('EDIT')

    def test_4_a_recording_length_chosen_by_its_action_is_the_only_one_chosen(self):
        self.press('EDIT')
        opener = self.bus.wait_until(
            lambda: next((n for n in self.bus.nodes() if n.name.startswith('CLONAR EFEITOS (')), None),
            what='the effect match button')
        self.press(opener.name)
        self.bus.wait_for('20 s')
        self.assertEqual(self.checked(LENGTHS), ['30 s'])
        self.toggle('20 s')
        self.bus.wait_until(lambda: self.checked(LENGTHS) == ['20 s'], what='"20 s" alone chosen')

    def test_5_a_language_chosen_by_its_action_is_the_app_s(self):
        self.press('Ajustes')
        self.bus.wait_for('CONFIGURAÇÕES')
        self.assertEqual(self.checked(LANGUAGES), ['Português'])
        self.toggle('English')
        self.bus.wait_until(lambda: self.checked(LANGUAGES) == ['English'], what='"English" alone chosen')
        # The page speaks the chosen language.
        self.bus.wait_for('SETTINGS')


if __name__ == '__main__':
    bus_test_main()
