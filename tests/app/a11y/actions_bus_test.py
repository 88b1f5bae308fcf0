"""A screen reader's activate (a control's first action on the bus) does what a tap does: a bottom bar entry,
read as a page tab, opens its page and is the one selected; a favourite star is saved; a recording length
chip is the one chosen, the others unchecked."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y_bus import BusTestCase, bus_test_main  # noqa: E402

NAVIGATION_ENTRIES = ('Live', 'Studio', 'Perfil', 'Ajustes')
LENGTHS = ('20 s', '30 s', '45 s', '60 s')
MARK = 'Marcar favorito: '
UNMARK = 'Desmarcar favorito: '


class ActionsOnTheBus(BusTestCase):
    def activate(self, name, role=None):
        """What a screen reader's activate does: the control's first action."""
        node = self.bus.find(name, role)
        self.assertTrue(node.actions, '%s offers no action' % node)
        node.do(node.actions[0])
        return node

    def selected_entries(self):
        return [n.name for n in self.bus.nodes() if n.name in NAVIGATION_ENTRIES and 'selected' in n.states]

    def test_1_a_bottom_bar_entry_opens_its_page_and_reads_selected(self):
        self.bus.wait_for('EDIT')
        entries = [n for n in self.bus.nodes() if n.name in NAVIGATION_ENTRIES]
        self.assertEqual([(n.name, n.role) for n in entries], [(name, 'page tab') for name in NAVIGATION_ENTRIES])
        self.assertEqual(self.selected_entries(), ['Live'])
        self.activate('Perfil')
        self.bus.wait_for('MEUS TIMBRES')
        self.bus.wait_until(lambda: self.selected_entries() == ['Perfil'], what='"Perfil" alone selected')
        self.assertEqual(self.bus.find_all('EDIT'), [])

    def test_2_a_star_marked_by_its_action_is_saved(self):
        self.activate('Ver todos: MEUS TIMBRES')
        star = self.bus.wait_until(lambda: next((n for n in self.bus.nodes() if n.name.startswith(MARK)), None),
                                   what='a favourite star')
        title = star.name[len(MARK):]
        self.activate(star.name)
        self.bus.wait_until(lambda: self.bus.find_all(UNMARK + title), what='the star of "%s" marked' % title)
        # The profile lists its favourites from what was saved.
        self.activate('Voltar')
        self.bus.wait_for('MEUS TIMBRES')
        self.bus.wait_until(lambda: self.bus.find_all(title, role='label') and not self.bus.find_all('Nenhum favorito ainda'),
                            what='"%s" among the profile\'s favourites' % title)

    def test_3_a_recording_length_chosen_by_its_action_is_the_only_one_chosen(self):
        self.activate('Live')
        self.bus.wait_for('EDIT')
        self.activate('EDIT')
        opener = self.bus.wait_until(
            lambda: next((n for n in self.bus.nodes() if n.name.startswith('CLONAR EFEITOS (')), None),
            what='the effect match button')
        self.activate(opener.name)
        self.bus.wait_for('20 s')
        self.assertEqual([n for n in LENGTHS if self.bus.find(n).checked], ['30 s'])
        self.activate('20 s')
        self.bus.wait_until(lambda: [n for n in LENGTHS if self.bus.find(n).checked] == ['20 s'],
                            what='"20 s" alone chosen')


if __name__ == '__main__':
    bus_test_main()
